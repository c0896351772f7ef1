# Release artefacts: scripts/package, the bundle's install and uninstall
# scripts, and the installed programs started from them.
# Installs and starts the launcher (also in installer mode, which writes
# /tmp/installer.log).
pellora_e2e_test(e2e_release test_release.py RESOURCE_LOCK pellora_launcher installer_log TIMEOUT 600)

# The install script's refusals: none of them gets as far as the launcher.
pellora_e2e_test(e2e_release_errors test_release_errors.py TIMEOUT 300)

# The installed programs need only the libraries and symbol versions every
# supported distribution has (readelf on a cmake --install of the build).
pellora_e2e_test(e2e_release_libraries test_release_libraries.py TIMEOUT 120)

# Two checkouts in different folders package the same bytes (two builds of
# the two programs).
pellora_e2e_test(e2e_release_folders test_release_folders.py TIMEOUT 1800)
