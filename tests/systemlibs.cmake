# libcurl and libarchive opened at run time, and the HTTPS client on the
# other libcurl builds the programs meet (the TLS test helpers are in
# net.cmake): the GnuTLS one, and one older than 7.85.
pellora_unit_test(test_system_libraries SOURCES test_system_libraries.cpp LIBS pellora_systemlibs)

net_tls_test(test_https_gnutls PREFIX "GnuTLS." SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_https.cpp
             ${CMAKE_CURRENT_LIST_DIR}/test_https_other_libcurl.cpp LIBS pellora_https pellora_systemlibs)
target_compile_definitions(test_https_gnutls PRIVATE OTHER_LIBCURL="libcurl-gnutls.so.4")

add_library(libcurl_before_785 MODULE ${CMAKE_CURRENT_LIST_DIR}/libcurl_before_785.c)
target_include_directories(libcurl_before_785 PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(libcurl_before_785 PRIVATE CURL_DISABLE_TYPECHECK)
target_link_libraries(libcurl_before_785 PRIVATE ${CMAKE_DL_LIBS})
net_tls_test(test_https_libcurl_before_785 PREFIX "LibcurlBefore785." SOURCES
             ${CMAKE_CURRENT_LIST_DIR}/test_https.cpp ${CMAKE_CURRENT_LIST_DIR}/test_https_other_libcurl.cpp
             LIBS pellora_https pellora_systemlibs)
target_compile_definitions(test_https_libcurl_before_785 PRIVATE OTHER_LIBCURL="$<TARGET_FILE:libcurl_before_785>")
add_dependencies(test_https_libcurl_before_785 libcurl_before_785)
