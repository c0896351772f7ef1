# Starting other programs: what a child gets from the launcher.
add_executable(fd_lister ${CMAKE_CURRENT_LIST_DIR}/fd_lister.cpp)
pellora_unit_test(test_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_process.cpp LIBS pellora_process)
target_compile_definitions(test_process PRIVATE FD_LISTER_PATH="$<TARGET_FILE:fd_lister>")
add_dependencies(test_process fd_lister)
