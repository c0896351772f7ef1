# Agent installation and update: version file, fetch commands, check answer,
# package reading, unpacking and permissions.
pellora_unit_test(test_agent
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_check_answer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_fetch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_permissions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_unpack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_version.cpp
  LIBS pellora_launcher_agent PkgConfig::LIBARCHIVE)
