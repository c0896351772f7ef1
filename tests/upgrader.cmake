# The Upgrader: unit tests of its parts and the end-to-end runs of the
# installed program against the local test service.
set(_upgrader_libs pellora_upgrader pellora_sealedconf pellora_deployment)

pellora_unit_test(test_upgrader_properties SOURCES test_upgrader_properties.cpp LIBS ${_upgrader_libs})
pellora_unit_test(test_upgrader_command_line SOURCES test_upgrader_command_line.cpp LIBS ${_upgrader_libs})
target_compile_definitions(test_upgrader_command_line PRIVATE UPGRADER_BINARY="$<TARGET_FILE:Upgrader>")
add_dependencies(test_upgrader_command_line Upgrader)
pellora_unit_test(test_upgrader_zip SOURCES test_upgrader_zip.cpp LIBS ${_upgrader_libs})
pellora_unit_test(test_upgrader_unzip SOURCES test_upgrader_unzip.cpp LIBS ${_upgrader_libs})
pellora_unit_test(test_upgrader_replacement SOURCES test_upgrader_replacement.cpp LIBS ${_upgrader_libs} pellora_re2)
pellora_unit_test(test_upgrader_files SOURCES test_upgrader_files.cpp LIBS ${_upgrader_libs})
pellora_unit_test(test_upgrader_check SOURCES test_upgrader_check.cpp LIBS ${_upgrader_libs} pellora_re2)

# The installed Upgrader against the local service.
function(pellora_upgrader_e2e name selection timeout)
  pellora_e2e_test(${name} test_upgrader.py TIMEOUT ${timeout} ARGS ${selection} ${ARGN})
endfunction()
# These run the old launcher.
pellora_upgrader_e2e(e2e_upgrader_update UpgraderUpdateTest 600 RESOURCE_LOCK pellora_launcher)
pellora_upgrader_e2e(e2e_upgrader_interruption UpgraderInterruptionTest 600)
# The application directory through a FUSE mount (bindfs; needs /dev/fuse).
pellora_upgrader_e2e(e2e_upgrader_fuse UpgraderFuseTest 600 RESOURCE_LOCK pellora_launcher)
pellora_unit_test(test_upgrader_signature SOURCES test_upgrader_signature.cpp LIBS ${_upgrader_libs} OpenSSL::Crypto)
