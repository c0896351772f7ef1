pellora_unit_test(test_launcher_core
  SOURCES test_launcher_core.cpp
  LIBS pellora_launcher_core
  # The run sequence's single-instance check sees launchers started by other tests.
  RESOURCE_LOCK pellora_launcher)

pellora_unit_test(test_instance_socket SOURCES test_instance_socket.cpp LIBS pellora_launcher_core)

add_test(NAME e2e_single_instance
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_single_instance.py $<TARGET_FILE:Pellora>)
set_tests_properties(e2e_single_instance PROPERTIES LABELS e2e RESOURCE_LOCK pellora_launcher TIMEOUT 180)

# Tests that start the launcher hold its lock: the single-instance check
# would see each other's launchers.
pellora_e2e_test(e2e_installer test_installer.py RESOURCE_LOCK pellora_launcher installer_log TIMEOUT 400)
pellora_e2e_test(e2e_custom_domain test_custom_domain.py RESOURCE_LOCK pellora_launcher TIMEOUT 180)
pellora_e2e_test(e2e_journey test_journey.py RESOURCE_LOCK pellora_launcher installer_log TIMEOUT 400)
pellora_e2e_test(e2e_join_datacentre test_join_datacentre.py RESOURCE_LOCK pellora_launcher)
