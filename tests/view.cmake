# Web view host and page bridge: unit tests without a display, window tests
# under the X server that scripts/test starts.
pellora_unit_test(test_webview_libs SOURCES test_webview_libs.cpp LIBS pellora_launcher_webview)
pellora_unit_test(test_webview_rules SOURCES test_webview_rules.cpp LIBS pellora_launcher_webview pellora_launcher_paths)
pellora_unit_test(test_webview_toolkit SOURCES test_webview_toolkit.cpp LIBS pellora_launcher_webview ${CMAKE_DL_LIBS})
pellora_unit_test(test_bridge SOURCES test_bridge.cpp LIBS pellora_launcher_bridge)
pellora_unit_test(test_bridge_launch SOURCES test_bridge_launch.cpp LIBS pellora_launcher_bridge)
# The join beside the main loop; its own binary, so that a ThreadSanitizer
# build (-DPELLORA_SANITIZE_THREAD=ON) can run it alone.
pellora_unit_test(test_bridge_join SOURCES test_bridge_join.cpp
  LIBS pellora_launcher_bridge pellora_launcher_paths pellora_logger)

# The installed launcher's window under X: page, title, console relay, all 18
# script functions, the offline page with Try again (homes with a space and a
# letter outside ASCII too), the trusted-page rule (pages of another origin, a
# frame of another origin, a join page the service redirects), refused
# downloads, closing the window, and a start without a display; the window's
# icon and class, a second start's launch token, a desktop that refuses the
# focus, and the size through a window manager's fullscreen and back (on X
# servers of the test's own).
pellora_e2e_test(e2e_window test_window.py RESOURCE_LOCK pellora_launcher TIMEOUT 300)

# The window during a join, on an X server of its own with openbox: pings
# answered through a stalled download, the progress strip, one join at a time,
# the page answered after the join, failures shown, a close during the join.
pellora_e2e_test(e2e_join_window test_join_window.py RESOURCE_LOCK pellora_launcher TIMEOUT 600)
# The same under Wayland (a headless weston): the window keeps drawing.
pellora_e2e_test(e2e_join_wayland test_join_wayland.py RESOURCE_LOCK pellora_launcher TIMEOUT 300)

# The launcher's own texts in the customer's language, with the catalogues
# as the build makes them.
pellora_unit_test(test_texts SOURCES test_texts.cpp
  LIBS pellora_launcher_texts pellora_launcher_bridge pellora_launcher_webview pellora_launcher_paths pellora_logger)
target_compile_definitions(test_texts PRIVATE PELLORA_TEST_LOCALE_DIR="${CMAKE_BINARY_DIR}/locale")
add_dependencies(test_texts pellora_catalogues)
