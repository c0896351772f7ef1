# The remote session: join details, data-centre table, session configuration
# answer, agent settings file and agent launch.
pellora_unit_test(test_session
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_session_answer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_datacentres.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_join.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_launch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_output.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_session_settings.cpp
  LIBS pellora_launcher_session)
