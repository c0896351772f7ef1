# Web view host and page bridge: unit tests without a display, window tests
# under the X server that scripts/test starts.
pellora_unit_test(test_webview_libs SOURCES test_webview_libs.cpp LIBS pellora_launcher_webview)
pellora_unit_test(test_webview_rules SOURCES test_webview_rules.cpp LIBS pellora_launcher_webview pellora_launcher_paths)
pellora_unit_test(test_webview_toolkit SOURCES test_webview_toolkit.cpp LIBS pellora_launcher_webview ${CMAKE_DL_LIBS})
pellora_unit_test(test_bridge SOURCES test_bridge.cpp LIBS pellora_launcher_bridge)
pellora_unit_test(test_bridge_launch SOURCES test_bridge_launch.cpp LIBS pellora_launcher_bridge)
