/* glibc 2.38's headers turn strtol, strtoll, strtoul, strtoull and sscanf
   into their C23 forms (__isoc23_strtol, ...), which older glibc lacks. The
   C++ runtime and RE2's abseil, when built against such headers (Debian 13),
   refer to them, so that programs built there would need glibc 2.38. The
   programs carry these few themselves, each calling glibc's own first form
   of the function (version GLIBC_2.2.5, in every glibc on x86-64). The C23
   forms differ only in reading "0b" binary numbers, which nothing in the
   programs asks for. No glibc header is included: they would declare the
   same names with their redirects. */
#include <stdarg.h>

/* Hidden: the program's own calls bind here, but the libraries the toolkit
   loads keep glibc's. */
#define PELLORA_HIDDEN __attribute__((visibility("hidden")))

long pellora_strtol_2_2_5(const char* text, char** end, int base);
long long pellora_strtoll_2_2_5(const char* text, char** end, int base);
unsigned long pellora_strtoul_2_2_5(const char* text, char** end, int base);
unsigned long long pellora_strtoull_2_2_5(const char* text, char** end, int base);
int pellora_vsscanf_2_2_5(const char* text, const char* format, va_list args);
__asm__(".symver pellora_strtol_2_2_5, strtol@GLIBC_2.2.5");
__asm__(".symver pellora_strtoll_2_2_5, strtoll@GLIBC_2.2.5");
__asm__(".symver pellora_strtoul_2_2_5, strtoul@GLIBC_2.2.5");
__asm__(".symver pellora_strtoull_2_2_5, strtoull@GLIBC_2.2.5");
__asm__(".symver pellora_vsscanf_2_2_5, vsscanf@GLIBC_2.2.5");

PELLORA_HIDDEN long __isoc23_strtol(const char* text, char** end, int base) {
  return pellora_strtol_2_2_5(text, end, base);
}

PELLORA_HIDDEN long long __isoc23_strtoll(const char* text, char** end, int base) {
  return pellora_strtoll_2_2_5(text, end, base);
}

PELLORA_HIDDEN unsigned long __isoc23_strtoul(const char* text, char** end, int base) {
  return pellora_strtoul_2_2_5(text, end, base);
}

PELLORA_HIDDEN unsigned long long __isoc23_strtoull(const char* text, char** end, int base) {
  return pellora_strtoull_2_2_5(text, end, base);
}

PELLORA_HIDDEN int __isoc23_vsscanf(const char* text, const char* format, va_list args) {
  return pellora_vsscanf_2_2_5(text, format, args);
}

PELLORA_HIDDEN int __isoc23_sscanf(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = pellora_vsscanf_2_2_5(text, format, args);
  va_end(args);
  return n;
}
