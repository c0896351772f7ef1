# The file-system helpers both programs and the logger share: walks beneath a
# root, "mkdir -p", tree removal, bounded reads of regular files, and the
# text helpers beside them.
pellora_unit_test(test_files
  SOURCES test_files_beneath.cpp test_files_regular.cpp test_files_tree_removal.cpp test_files_names.cpp
  LIBS pellora_files pellora_text pellora_lexicalpath)
