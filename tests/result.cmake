# Errors as values: their codes and how context keeps them.
pellora_unit_test(test_result SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_result.cpp LIBS pellora_result)
