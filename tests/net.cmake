# HTTPS client, service contract, service-domain lookup, and the test
# infrastructure (CA namespace, local service, test agent, Python harness).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

pellora_unit_test(test_https_urls SOURCES test_https_urls.cpp LIBS pellora_https pellora_servicecontract)

# GoogleTest binaries that talk real TLS to tools/localservice. ctest runs
# them (and their test listing) through scripts/with-test-ca, whose mount
# namespace trusts the test CA kept in the build tree.
set(PELLORA_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca)
function(net_tls_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/test_https_local_service.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} pellora_process nlohmann_json::nlohmann_json
                        GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(${name} PRIVATE
    LOCALSERVICE_PATH="$<TARGET_FILE:localservice>"
    WITH_TEST_CA_PATH="${CMAKE_SOURCE_DIR}/scripts/with-test-ca"
    TEST_CA_DIR="${PELLORA_TEST_CA_DIR}")
  add_dependencies(${name} localservice)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                        "${CMAKE_SOURCE_DIR}/scripts/with-test-ca;${PELLORA_TEST_CA_DIR};--")
  # TEST_PREFIX only when there is one: an empty value is a warning of newer CMake.
  set(_prefix)
  if(T_PREFIX)
    set(_prefix TEST_PREFIX "${T_PREFIX}")
  endif()
  gtest_discover_tests(${name} ${_prefix} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;tls" TIMEOUT 120)
endfunction()

net_tls_test(test_https SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_https.cpp LIBS pellora_https)
net_tls_test(test_service_domain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_domain.cpp
             LIBS pellora_servicecontract pellora_https pellora_logger)

pellora_e2e_test(e2e_test_tools test_test_tools.py TIMEOUT 120)
net_tls_test(test_service_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_requests.cpp
             LIBS pellora_launcher_session pellora_upgrader pellora_logger)
