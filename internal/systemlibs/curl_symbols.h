#pragma once
// The libcurl functions the programs call, resolved by name when libcurl is
// opened (system_libraries.h). Only the types and constants come from
// libcurl's header; nothing of libcurl is linked.
// The programs also meet libcurl builds from before the replacements of the
// options this header marks deprecated, so those stay usable.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

namespace pellora::systemlibs {

// The one symbol table: X(name, return type, parameter list).
#define PELLORA_CURL_SYMBOLS(X)                                                   \
  X(curl_global_init, CURLcode, (long flags))                                     \
  X(curl_easy_init, CURL*, ())                                                    \
  X(curl_easy_cleanup, void, (CURL * handle))                                     \
  X(curl_easy_setopt, CURLcode, (CURL * handle, CURLoption option, ...))          \
  X(curl_easy_perform, CURLcode, (CURL * handle))                                 \
  X(curl_easy_getinfo, CURLcode, (CURL * handle, CURLINFO info, ...))             \
  X(curl_easy_strerror, const char*, (CURLcode code))                             \
  X(curl_slist_append, curl_slist*, (curl_slist * list, const char* text))        \
  X(curl_slist_free_all, void, (curl_slist * list))

// Typed pointers, prefixed so that nothing calls a libcurl symbol by its own
// name. Empty until LoadCurl has succeeded.
#define PELLORA_CURL_POINTER(name, ret, params) inline ret(*dl_##name) params = nullptr;
PELLORA_CURL_SYMBOLS(PELLORA_CURL_POINTER)
#undef PELLORA_CURL_POINTER

}  // namespace pellora::systemlibs
