# Signed packages: the signature file, its manifest and the checks made on a
# package before it is used.
pellora_unit_test(test_package_signature SOURCES test_package_signature.cpp
  LIBS pellora_packagesig OpenSSL::Crypto)

# The programs of the build with package keys (PELLORA_SIGNED_BUILD_DIR)
# against the local service; skipped without that build.
pellora_e2e_test(e2e_signed_packages test_signed_packages.py RESOURCE_LOCK pellora_launcher TIMEOUT 600)
