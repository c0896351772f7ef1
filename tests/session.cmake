# The remote session: join details, data-centre table, session configuration
# answer, agent settings file and agent launch.
pellora_unit_test(test_session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_session_answer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_datacentres.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_handle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_join.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_launch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_one_agent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_settings.cpp
  LIBS pellora_launcher_session)

# The join end to end: the installed launcher, the local service and the
# stand-in agent, on the X server that scripts/test starts.
pellora_e2e_test(e2e_session_join test_session_join.py RESOURCE_LOCK pellora_launcher TIMEOUT 900)
