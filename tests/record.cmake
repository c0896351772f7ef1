# The customer record, atomic file replacement and the sealed configuration file.
pellora_unit_test(test_customer_record
  SOURCES test_customer_record.cpp
  LIBS pellora_customerrecord)

pellora_unit_test(test_atomic_file
  SOURCES test_atomic_file.cpp
  LIBS pellora_atomicfile)

pellora_unit_test(test_sealed_config
  SOURCES test_sealed_config.cpp
  LIBS pellora_launcher_config pellora_sealedconf pellora_atomicfile pellora_customerrecord
       pellora_deployment pellora_launcher_paths pellora_logger)
target_compile_definitions(test_sealed_config PRIVATE SEALCONF_PATH="$<TARGET_FILE:sealconf>")
add_dependencies(test_sealed_config sealconf)

# The text form of outside JSON in messages.
pellora_unit_test(test_json_text
  SOURCES test_json_text.cpp
  LIBS pellora_json)
