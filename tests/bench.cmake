# bench/run's reading of benchmark output, its tables, CPU sets and exit
# status (no benchmark runs here).
add_test(NAME bench_run_tables COMMAND ${Python3_EXECUTABLE} -W error ${CMAKE_CURRENT_LIST_DIR}/test_bench_run.py)
set_tests_properties(bench_run_tables PROPERTIES LABELS unit)
