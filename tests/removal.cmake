# Removing the Upgrader's work places after a replacement.
pellora_unit_test(test_upgrader_tree_removal SOURCES test_upgrader_tree_removal.cpp
  LIBS pellora_upgrader pellora_sealedconf pellora_deployment)
