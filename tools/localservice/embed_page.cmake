# cmake -DIN=page.html -DOUT=page.cpp -P embed_page.cmake
# Writes the page into the service as a raw string literal.
file(READ "${IN}" page)
string(FIND "${page}" ")PELLORA_PAGE\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the literal's end marker")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; edit that file.\n"
  "#include \"tools/localservice/responder.h\"\n"
  "namespace localservice {\n"
  "const char* const kJoinPage = R\"PELLORA_PAGE(${page})PELLORA_PAGE\";\n"
  "}  // namespace localservice\n")
file(RENAME "${OUT}.tmp" "${OUT}")
