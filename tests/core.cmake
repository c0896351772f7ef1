pellora_unit_test(test_launcher_core
  SOURCES test_launcher_core.cpp
  LIBS pellora_launcher_core
  # The run sequence's single-instance check sees launchers started by other tests.
  RESOURCE_LOCK pellora_launcher)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_single_instance
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_single_instance.py $<TARGET_FILE:Pellora>)
set_tests_properties(e2e_single_instance PROPERTIES LABELS e2e RESOURCE_LOCK pellora_launcher TIMEOUT 180)

add_test(NAME e2e_installer
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_installer.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_installer PROPERTIES LABELS e2e RESOURCE_LOCK "pellora_launcher;installer_log" TIMEOUT 400)

add_test(NAME e2e_custom_domain
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_custom_domain.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_custom_domain PROPERTIES LABELS e2e RESOURCE_LOCK pellora_launcher TIMEOUT 180)

add_test(NAME e2e_journey
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_journey.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_journey PROPERTIES LABELS e2e RESOURCE_LOCK "pellora_launcher;installer_log" TIMEOUT 400)

add_test(NAME e2e_join_datacentre
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_join_datacentre.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_join_datacentre PROPERTIES LABELS e2e RESOURCE_LOCK pellora_launcher TIMEOUT 300)
