#pragma once
// Shared set-up of the agent tests: a temporary directory per test, small
// file helpers, and tar.gz packages built header by header so a test can
// make exactly the hostile or broken entry it needs.
#include "test_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace agent_test {

namespace fs = std::filesystem;

using test_files::ModeOf;
using test_files::ReadFile;
using test_files::WriteFile;

// Every path below `dir`, relative, sorted (links listed, not followed).
inline std::vector<std::string> ListTree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh directory for one test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pellora-agent");
    root_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }
  std::optional<test_files::TempDir> temp_;
  fs::path root_;
};

// One tar entry as a header would state it.
struct TarItem {
  TarItem(std::string n, char t, std::string d = "", std::string l = "")
      : name(std::move(n)), type(t), data(std::move(d)), link(std::move(l)) {}
  std::string name;
  char type = '0';
  std::string data;
  std::string link;
  int64_t declaredSize = -1;  // -1: the data's length
  bool badChecksum = false;
  bool ustar = true;          // false: an old-style header without the magic
};

inline TarItem File(std::string name, std::string data) { return TarItem(std::move(name), '0', std::move(data)); }
inline TarItem Dir(std::string name) { return TarItem(std::move(name), '5'); }

inline void Octal(char* field, size_t width, uint64_t value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

// Header and data blocks of one entry.
inline std::string TarBlocks(const TarItem& item) {
  char h[512];
  std::memset(h, 0, sizeof h);
  std::memcpy(h, item.name.data(), std::min<size_t>(item.name.size(), 100));
  Octal(h + 100, 8, item.type == '5' ? 0755 : 0644);
  Octal(h + 108, 8, 0);
  Octal(h + 116, 8, 0);
  Octal(h + 124, 12, item.declaredSize >= 0 ? static_cast<uint64_t>(item.declaredSize) : item.data.size());
  Octal(h + 136, 12, 1700000000);
  h[156] = item.type;
  std::memcpy(h + 157, item.link.data(), std::min<size_t>(item.link.size(), 100));
  if (item.ustar) {
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
  }
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : std::string(h, sizeof h)) sum += c;
  if (item.badChecksum) sum += 1;
  std::snprintf(h + 148, 8, "%06o", sum);
  std::string out(h, sizeof h);
  out += item.data;
  out.append((512 - item.data.size() % 512) % 512, '\0');
  return out;
}

inline std::string Tar(const std::vector<TarItem>& items, bool endBlocks = true) {
  std::string out;
  for (const auto& i : items) out += TarBlocks(i);
  if (endBlocks) out.append(1024, '\0');
  return out;
}

// `bytes` as one gzip stream (libarchive's writer with the raw format).
inline std::string Gzip(const std::string& bytes) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  std::vector<char> buf(bytes.size() + 65536);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "data");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// One pax extended-header record, "<length> <key>=<value>\n", where the
// length counts the whole record, its own digits included.
inline std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// `item` under a name of any length: a pax header carrying the name first.
inline std::vector<TarItem> LongNamed(TarItem item) {
  TarItem pax("PaxHeader", 'x', PaxRecord("path", item.name));
  item.name = item.name.substr(0, 100);
  return {pax, item};
}

inline std::string TarGz(const std::vector<TarItem>& items) { return Gzip(Tar(items)); }

}  // namespace agent_test
