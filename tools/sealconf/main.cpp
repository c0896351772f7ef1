// sealconf: seals a JSON text into a configuration file the way the launcher
// does, or prints the text of one, with this build's configuration key.
//   sealconf seal <json-file> <conf-path>
//   sealconf open <conf-path>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/atomicfile/atomic_file.h"
#include "internal/deployment/deployment.h"
#include "internal/sealedconf/seal_cipher.h"
#include "internal/sealedconf/sealed_file.h"

namespace {

int Fail(const std::string& text) {
  std::cerr << "sealconf: " << text << "\n";
  return 1;
}

// Goes through Fail, so wrong arguments and failed work both end with exit status 1.
int Usage() {
  return Fail(
      "usage: sealconf seal <json-file> <conf-path>   (seal the file's text into conf-path, mode 0600)\n"
      "       sealconf open <conf-path>               (print the opened text as it is stored)");
}

// The whole text is read and encrypted in memory before confPath is touched, so a failed read or
// encryption leaves an existing file there as it was.
int Seal(const std::string& jsonFile, const std::string& confPath) {
  std::error_code ec;
  // The error_code overload reports a missing path as false instead of throwing.
  if (!std::filesystem::is_regular_file(jsonFile, ec)) return Fail("cannot read " + jsonFile + ": not a file");
  std::ifstream in(jsonFile, std::ios::binary);
  std::ostringstream text;
  // On an empty file peek sets only eofbit, which the !in test below ignores, so empty input is
  // sealed as empty text.
  if (in && in.peek() != std::ifstream::traits_type::eof()) text << in.rdbuf();
  if (!in || in.bad()) return Fail("cannot read " + jsonFile);

  auto sealed = pellora::sealedconf::Encrypt(text.str(), pellora::deployment::ConfKey());
  if (!sealed) return Fail(sealed.error().text());
  if (auto s = pellora::atomicfile::WriteFileAtomic(confPath, *sealed, 0600); !s.ok()) return Fail(s.error().text());
  return 0;
}

int Open(const std::string& confPath) {
  auto text = pellora::sealedconf::OpenSealedFile(confPath, pellora::deployment::ConfKey());
  if (!text) return Fail(text.error().text());
  // A view into text's storage, so text must outlive the loop.
  std::string_view out = *text;
  while (!out.empty()) {
    // write may accept only part: if 4096 of 10000 bytes go out, the next pass offers the
    // remaining 5904.
    ssize_t n = ::write(1, out.data(), out.size());
    if (n <= 0) return Fail("cannot write to standard output");
    out.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name, so seal with its two paths makes 4.
  if (argc == 4 && std::string_view(argv[1]) == "seal") return Seal(argv[2], argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "open") return Open(argv[2]);
  return Usage();
}
