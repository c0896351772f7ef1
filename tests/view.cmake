# Web view host and page bridge: unit tests without a display, window tests
# under the X server that scripts/test starts.
pellora_unit_test(test_webview_libs SOURCES test_webview_libs.cpp LIBS pellora_launcher_webview)
pellora_unit_test(test_webview_rules SOURCES test_webview_rules.cpp LIBS pellora_launcher_webview pellora_launcher_paths)
pellora_unit_test(test_webview_toolkit SOURCES test_webview_toolkit.cpp LIBS pellora_launcher_webview ${CMAKE_DL_LIBS})
