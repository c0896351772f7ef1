#pragma once
// File contents for the benchmarks' generated packages: text that compresses
// about as well as program resources do, and incompressible bytes.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

namespace bench {

inline std::string Compressible(std::mt19937_64& gen, size_t n, std::initializer_list<const char*> words) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += *(words.begin() + gen() % words.size());
  s.resize(n);
  return s;
}

inline std::string Random(std::mt19937_64& gen, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

}  // namespace bench
