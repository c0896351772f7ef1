# The remote session: join details, data-centre table, session configuration
# answer, agent settings file and agent launch.
pellora_unit_test(test_session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_session_answer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_datacentres.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_join.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_launch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_settings.cpp
  LIBS pellora_launcher_session)

# The join end to end: the installed launcher, the local service and the
# stand-in agent, on the X server that scripts/test starts.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME e2e_session_join
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_session_join.py
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
set_tests_properties(e2e_session_join PROPERTIES LABELS e2e RESOURCE_LOCK pellora_launcher TIMEOUT 900)
