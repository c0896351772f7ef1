# HTTPS client, service contract, service-domain lookup, and the test
# infrastructure (CA namespace, local service, test agent, Python harness).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_test(NAME e2e_test_tools
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_test_tools.py
                 --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_test_tools PROPERTIES LABELS e2e TIMEOUT 120)
