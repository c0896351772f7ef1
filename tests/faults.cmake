# Fault injection: full disks, read-only homes, log directories that cannot be
# made and a service that drops the connection. The disks are small tmpfs
# mounts in a private mount namespace of the test itself (root, as in CI, or
# a user namespace elsewhere); a machine that allows neither skips them.
pellora_unit_test(test_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_faults.cpp
  LIBS pellora_launcher_config pellora_launcher_paths pellora_launcher_agent pellora_upgrader
       pellora_logger PkgConfig::LIBARCHIVE)

# The installed programs under the same faults (root: mount namespaces).
pellora_e2e_test(e2e_faults ${CMAKE_CURRENT_LIST_DIR}/test_faults_e2e.py
                 RESOURCE_LOCK pellora_launcher TIMEOUT 600)

# One journey with distinctive secrets, then a scan of every log, console
# and file for them.
pellora_e2e_test(e2e_secret_hygiene test_secret_hygiene.py RESOURCE_LOCK pellora_launcher TIMEOUT 900)
