# Agent installation and update: version file, fetch commands, check answer,
# package reading, unpacking and permissions.
pellora_unit_test(test_agent
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_check_answer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_download_progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_failure_cause.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_fetch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_install.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_permissions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_progress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_signature.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_unpack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_agent_version.cpp
  LIBS pellora_launcher_agent PkgConfig::LIBARCHIVE)

# The update driven with the real wget and curl against the local service.
add_executable(test_agent_update_driver ${CMAKE_CURRENT_LIST_DIR}/test_agent_update_driver.cpp)
target_link_libraries(test_agent_update_driver PRIVATE pellora_launcher_agent pellora_launcher_paths)

function(pellora_agent_e2e name script timeout)
  pellora_e2e_test(${name} ${script} TIMEOUT ${timeout} ARGS ${ARGN})
endfunction()
pellora_agent_e2e(e2e_agent_update test_agent_update.py 300)
pellora_agent_e2e(e2e_agent_overlap test_agent_overlap.py 300)
# The stalls take as long as the limits they prove (30 s and 60 s), so each
# runs as a test of its own, in parallel with the rest.
pellora_agent_e2e(e2e_agent_stalled_check test_agent_stall.py 180
                  AgentStallTest.test_a_check_that_never_answers_is_stopped)
pellora_agent_e2e(e2e_agent_stalled_download test_agent_stall.py 240
                  AgentStallTest.test_a_download_that_stops_growing_is_stopped)
pellora_agent_e2e(e2e_agent_slow_download_wget test_agent_stall.py 240
                  AgentStallTest.test_a_download_slower_than_the_minimum_speed_is_stopped_wget)
pellora_agent_e2e(e2e_agent_slow_download_curl test_agent_stall.py 240
                  AgentStallTest.test_a_download_slower_than_the_minimum_speed_is_stopped_curl)
