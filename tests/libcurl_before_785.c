/* A stand-in for a libcurl older than 7.85 (Ubuntu 22.04 and RHEL 9 have
 * one): the system's libcurl, but the options 7.85 added are unknown to it,
 * as they are to those. */
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>

static void* real(const char* name) {
  static void* lib;
  if (!lib && !(lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL))) abort();
  void* f = dlsym(lib, name);
  if (!f) abort();
  return f;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) return CURLE_UNKNOWN_OPTION;
  va_list ap;
  va_start(ap, option);
  /* Every option takes one value: a long, a curl_off_t or a pointer, all
   * passed the same way on x86-64. */
  void* value = va_arg(ap, void*);
  va_end(ap);
  return ((CURLcode(*)(CURL*, CURLoption, ...))real("curl_easy_setopt"))(handle, option, value);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return ((CURLcode(*)(CURL*, CURLINFO, ...))real("curl_easy_getinfo"))(handle, info, out);
}

CURLcode curl_global_init(long flags) { return ((CURLcode(*)(long))real("curl_global_init"))(flags); }
CURL* curl_easy_init(void) { return ((CURL * (*)(void)) real("curl_easy_init"))(); }
void curl_easy_cleanup(CURL* h) { ((void (*)(CURL*))real("curl_easy_cleanup"))(h); }
CURLcode curl_easy_perform(CURL* h) { return ((CURLcode(*)(CURL*))real("curl_easy_perform"))(h); }
const char* curl_easy_strerror(CURLcode c) { return ((const char* (*)(CURLcode))real("curl_easy_strerror"))(c); }
struct curl_slist* curl_slist_append(struct curl_slist* l, const char* s) {
  return ((struct curl_slist * (*)(struct curl_slist*, const char*)) real("curl_slist_append"))(l, s);
}
void curl_slist_free_all(struct curl_slist* l) { ((void (*)(struct curl_slist*))real("curl_slist_free_all"))(l); }
