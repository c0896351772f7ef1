# Desktop operability end to end: Wayland, both WebKitGTK API versions and
# none, proxies, and scaling. Every one of them starts the launcher.
foreach(topic wayland webkit proxy scaling)
  pellora_e2e_test(e2e_desktop_${topic} test_desktop_${topic}.py RESOURCE_LOCK pellora_launcher TIMEOUT 400)
endforeach()

pellora_unit_test(test_desktop_environment_proxy
  SOURCES test_desktop_environment_proxy.cpp
  LIBS pellora_launcher_webview)
