# Release artefacts: scripts/package, the bundle's install and uninstall
# scripts, and the installed programs started from them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Installs and starts the launcher (also in installer mode, which writes
# /tmp/installer.log and shows up in other launchers' instance check).
add_test(NAME e2e_release
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_release.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_release PROPERTIES LABELS e2e RESOURCE_LOCK "pellora_launcher;installer_log" TIMEOUT 600)

# The install script's refusals: none of them gets as far as the launcher.
add_test(NAME e2e_release_errors
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_release_errors.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_release_errors PROPERTIES LABELS e2e TIMEOUT 300)

# The installed programs need only the libraries and symbol versions every
# supported distribution has (readelf on a cmake --install of the build).
add_test(NAME e2e_release_libraries
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_release_libraries.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_release_libraries PROPERTIES LABELS e2e TIMEOUT 120)
