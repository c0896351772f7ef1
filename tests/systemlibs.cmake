# libcurl and libarchive opened at run time, and the HTTPS client on the
# GnuTLS build of libcurl (the TLS test helpers are in net.cmake).
pellora_unit_test(test_system_libraries SOURCES test_system_libraries.cpp LIBS pellora_systemlibs)
net_tls_test(test_https_gnutls PREFIX "GnuTLS." SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_https.cpp
             ${CMAKE_CURRENT_LIST_DIR}/test_https_gnutls.cpp LIBS pellora_https pellora_systemlibs)
