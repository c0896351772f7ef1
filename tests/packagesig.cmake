# Signed packages: the signature file, its manifest and the checks made on a
# package before it is used.
pellora_unit_test(test_package_signature SOURCES test_package_signature.cpp
  LIBS pellora_packagesig OpenSSL::Crypto)
