// The one loader of run-time libraries, on zlib as the system has it: a
// table is filled whole or left as it was, optional symbols may be missing,
// a missing required one is named with its library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dynlib/library.h"
#include "internal/dynlib/symbol_table.h"

namespace {

namespace fs = std::filesystem;
using namespace pellora;

using VersionFn = const char* (*)();
using CrcFn = unsigned long (*)(unsigned long, const unsigned char*, unsigned);
using AbsentFn = void (*)();

VersionFn t_version = nullptr;
CrcFn t_crc = nullptr;
AbsentFn t_absent = nullptr;

void Untouched() {}

dynlib::Symbol Version(bool required) {
  return {"zlibVersion", required, 0, [](void* a) { t_version = reinterpret_cast<VersionFn>(a); }};
}
dynlib::Symbol Crc(bool required) {
  return {"crc32", required, 0, [](void* a) { t_crc = reinterpret_cast<CrcFn>(a); }};
}
dynlib::Symbol Absent(bool required) {
  return {"pellora_absent_symbol", required, 0, [](void* a) { t_absent = reinterpret_cast<AbsentFn>(a); }};
}

TEST(SymbolTable, FilledWholeOrLeftAsItWas) {
  Result<dynlib::Library> zlib = dynlib::Library::Open("libz.so.1");
  ASSERT_TRUE(zlib.ok()) << zlib.error().text();

  struct Case {
    const char* what;
    std::vector<dynlib::Symbol> table;
    std::string error;  // empty: resolves
    bool version, crc;  // whether each pointer is set afterwards
    bool absentNulled;  // a missing optional symbol is stored as null
  };
  const std::vector<Case> cases{
      {"every symbol there", {Version(true), Crc(true)}, "", true, true, false},
      {"a missing optional symbol", {Version(true), Absent(false), Crc(false)}, "", true, true, true},
      // The ones found before and after the missing one stay unset too.
      {"a missing required symbol", {Version(true), Absent(true), Crc(true)},
       "libz.so.1 has no pellora_absent_symbol", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t_version = nullptr;
    t_crc = nullptr;
    t_absent = Untouched;
    Status s = dynlib::ResolveTable({&*zlib}, c.table);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().text();
      // The pointers are the library's own functions.
      EXPECT_EQ(std::string_view(t_version()).substr(0, 2), "1.");
      EXPECT_EQ(t_crc(0, reinterpret_cast<const unsigned char*>("a"), 1), 0xe8b7be43ul);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text(), c.error);
    }
    EXPECT_EQ(t_absent, c.absentNulled ? nullptr : Untouched);
    EXPECT_EQ(t_version != nullptr, c.version);
    EXPECT_EQ(t_crc != nullptr, c.crc);
  }

  // The caller's words, given the symbol and its library; each symbol is
  // looked up in the library its entry names.
  Result<dynlib::Library> program = dynlib::Library::Open("");
  ASSERT_TRUE(program.ok()) << program.error().text();
  const std::vector<dynlib::Symbol> mixed{Version(true), {"pellora_absent_symbol", true, 1, [](void*) {}}};
  Status s = dynlib::ResolveTable({&*zlib, &*program}, mixed, [](std::string_view symbol, const dynlib::Library& from) {
    return Error("no " + std::string(symbol) + " in " + (from.file().empty() ? "the program" : from.file()));
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no pellora_absent_symbol in the program");
}

TEST(Library, AnAbsentFileIsToldFromOneThatDoesNotLoad) {
  const fs::path dir = fs::temp_directory_path() / ("pellora-dynlib-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path damaged = dir / "libdamaged.so.1";
  std::ofstream(damaged) << "not a library\n";

  Result<dynlib::Library> absent = dynlib::Library::Open("libpellora-absent.so.1");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().code(), ErrorCode::NotFound);
  EXPECT_EQ(absent.error().text().rfind("libpellora-absent.so.1: ", 0), 0u) << absent.error().text();

  Result<dynlib::Library> bad = dynlib::Library::Open(damaged.string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), ErrorCode::Unspecified) << bad.error().text();

  // Owned: a moved-from library is closed, the new owner open.
  Result<dynlib::Library> zlib = dynlib::Library::Open("libz.so.1", dynlib::Binding::Lazy);
  ASSERT_TRUE(zlib.ok());
  dynlib::Library owner = std::move(*zlib);
  EXPECT_FALSE(zlib->IsOpen());
  EXPECT_TRUE(owner.IsOpen());
  EXPECT_NE(owner.Find("zlibVersion"), nullptr);
  EXPECT_EQ(zlib->Find("zlibVersion"), nullptr);
  fs::remove_all(dir);
}

}  // namespace
