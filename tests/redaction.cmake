# The one redaction of secrets and personal data behind every log and
# console writer.
pellora_unit_test(test_redaction SOURCES test_redaction.cpp LIBS pellora_redaction pellora_logger pellora_json)
