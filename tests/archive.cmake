# The agent package's gzip layer.
find_package(ZLIB REQUIRED)
pellora_unit_test(test_gzip_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gzip_stream.cpp
  LIBS pellora_archive ZLIB::ZLIB)
