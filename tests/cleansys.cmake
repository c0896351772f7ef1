# The release in minimal Debian 12 and 13 systems and in a Debian 12 without
# merged /usr: install, join, agent, close and self-update as a normal user,
# the message for a missing library, and Debian 11's for a glibc too old.
# scripts/test-roots makes the systems on first use (about a minute each,
# kept a week under /var/cache/pellora-test-roots). Root only, as in CI;
# skipped otherwise.
foreach(_case IN ITEMS debian12_journey:Debian12Journey debian13_journey:Debian13Journey
                       debian12_unmerged_journey:Debian12UnmergedJourney
                       debian13_missing_libraries:Debian13MissingLibraries debian11_too_old:Debian11TooOld)
  string(REPLACE ":" ";" _case ${_case})
  list(GET _case 0 _name)
  list(GET _case 1 _class)
  pellora_e2e_test(e2e_clean_${_name} test_clean_systems.py ARGS ${_class} TIMEOUT 1800)
  set_tests_properties(e2e_clean_${_name} PROPERTIES LABELS "e2e;cleansys")
endforeach()
# One window on the shared display at a time.
set_tests_properties(e2e_clean_debian12_journey e2e_clean_debian13_journey e2e_clean_debian12_unmerged_journey PROPERTIES
  RESOURCE_LOCK pellora_launcher)
