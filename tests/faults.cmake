# Fault injection: full disks, read-only homes, log directories that cannot be
# made and a service that drops the connection. The disks are small tmpfs
# mounts in a private mount namespace of the test itself (root, as in CI, or
# a user namespace elsewhere); a machine that allows neither skips them.
pellora_unit_test(test_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_faults.cpp
  LIBS pellora_launcher_config pellora_launcher_paths pellora_launcher_agent pellora_upgrader
       pellora_logger PkgConfig::LIBARCHIVE)

# The installed programs under the same faults (root: mount namespaces).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_faults
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_faults_e2e.py
                 --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_faults PROPERTIES LABELS e2e TIMEOUT 600 RESOURCE_LOCK pellora_launcher)

# One journey with distinctive secrets, then a scan of every log, console
# and file for them.
add_test(NAME e2e_secret_hygiene
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e/test_secret_hygiene.py
                 --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_secret_hygiene PROPERTIES LABELS e2e TIMEOUT 900 RESOURCE_LOCK pellora_launcher)
