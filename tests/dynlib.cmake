# Libraries opened at run time and their symbol tables, on a real system
# library.
pellora_unit_test(test_dynlib SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dynlib.cpp LIBS pellora_dynlib)
