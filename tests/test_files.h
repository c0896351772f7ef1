#pragma once
// Helpers shared by the unit tests and the fuzz targets: read and write whole
// files, a file's permission bits, and the one temporary directory helper.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace test_files {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes `text` (creating missing parent directories) and sets `mode` exactly.
inline void WriteFile(const fs::path& path, std::string_view text, mode_t mode = 0644) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  ::chmod(path.c_str(), mode);
}
inline void WriteFile(const fs::path& path, std::string_view text, fs::perms mode) {
  WriteFile(path, text, static_cast<mode_t>(mode));
}

// Permission bits with set-user-ID, set-group-ID and sticky; 0 when missing.
// Links are not followed.
inline mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Where temporary directories go: TMPDIR when it is set, else /tmp (a /tmp
// of the test's own where it runs under scripts/with-private-pids).
inline fs::path TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? fs::path(base) : fs::path("/tmp");
}

// Gives the owner back its rights on `dir` and every directory below it, as
// a test may have taken them away; links are neither followed nor changed.
inline void RestoreOwnerRights(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator enters a directory only after the loop has opened it up.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry;
    if (it->symlink_status(entry).type() == fs::file_type::directory)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry);
  }
}

// A fresh directory (mode 0700, a name nobody can foresee) under `base`,
// removed with everything in it when it goes out of scope.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "pellora-test", const fs::path& base = TempBase()) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a directory " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!ec) return;
    RestoreOwnerRights(path_);
    fs::remove_all(path_, ec);
  }
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir& operator=(TempDir&&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_.string() + "/" + std::string(name); }

 private:
  fs::path path_;
};

}  // namespace test_files
