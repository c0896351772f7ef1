# The release in minimal Debian 12 and 13 systems: install, join, agent, close
# and self-update as a normal user, and the message for a missing library.
# scripts/test-roots makes the systems on first use (about a minute each,
# kept a week under /var/cache/pellora-test-roots). Root only, as in CI;
# skipped otherwise.
foreach(_case IN ITEMS debian12_journey:Debian12Journey debian13_journey:Debian13Journey
                       debian13_missing_libraries:Debian13MissingLibraries)
  string(REPLACE ":" ";" _case ${_case})
  list(GET _case 0 _name)
  list(GET _case 1 _class)
  add_test(NAME e2e_clean_${_name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_clean_systems.py
            --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} ${_class})
  set_tests_properties(e2e_clean_${_name} PROPERTIES LABELS "e2e;cleansys" TIMEOUT 1800)
endforeach()
# One window on the shared display at a time.
set_tests_properties(e2e_clean_debian12_journey e2e_clean_debian13_journey PROPERTIES
  RESOURCE_LOCK pellora_launcher)
