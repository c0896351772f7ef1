# The run sequence gets its single-instance check from the test, so it needs
# neither the lock nor a namespace.
pellora_unit_test(test_launcher_core
  SOURCES test_launcher_core.cpp
  LIBS pellora_launcher_core)

pellora_unit_test(test_instance_socket SOURCES test_instance_socket.cpp LIBS pellora_launcher_core)

pellora_e2e_test(e2e_single_instance test_single_instance.py RESOURCE_LOCK pellora_launcher TIMEOUT 180
                 ARGS $<TARGET_FILE:Pellora>)

# Tests that start the launcher hold its lock (see tests/CMakeLists.txt).
pellora_e2e_test(e2e_installer test_installer.py RESOURCE_LOCK pellora_launcher installer_log TIMEOUT 400)
pellora_e2e_test(e2e_custom_domain test_custom_domain.py RESOURCE_LOCK pellora_launcher TIMEOUT 180)
pellora_e2e_test(e2e_journey test_journey.py RESOURCE_LOCK pellora_launcher installer_log TIMEOUT 400)
pellora_e2e_test(e2e_join_datacentre test_join_datacentre.py RESOURCE_LOCK pellora_launcher)
