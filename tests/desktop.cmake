# Desktop operability end to end: Wayland, both WebKitGTK API versions and
# none, proxies, and scaling. Every one of them starts the launcher.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(topic wayland webkit proxy scaling)
  add_test(NAME e2e_desktop_${topic}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_desktop_${topic}.py
                   --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR})
  set_tests_properties(e2e_desktop_${topic} PROPERTIES LABELS e2e RESOURCE_LOCK pellora_launcher TIMEOUT 400)
endforeach()

pellora_unit_test(test_desktop_environment_proxy
  SOURCES test_desktop_environment_proxy.cpp
  LIBS pellora_launcher_webview)
