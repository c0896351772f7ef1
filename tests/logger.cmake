# The log files: the rotating writer on its own, and the process logger run
# in forked children so that every case starts with no logger.
pellora_unit_test(test_logger_rotation SOURCES test_logger_rotation.cpp LIBS pellora_logger pellora_re2)
pellora_unit_test(test_logger SOURCES test_logger.cpp LIBS pellora_logger pellora_re2)
