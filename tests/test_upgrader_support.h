#pragma once
// Shared fixtures of the Upgrader's unit tests: zip packages made by Python's
// zipfile, directory snapshots, a scripted network, a view of the log file,
// the set-up of a test with files and a FUSE view of a directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Upgrader/network.h"
#include "internal/files/tree_removal.h"
#include "internal/logger/logger.h"
#include "test_files.h"

namespace upgrader_test {

using test_files::ModeOf;
using test_files::ReadFile;
using test_files::TempDir;
using test_files::WriteFile;

inline bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

struct ZipItem {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // st_mode as a Unix writer stores it
  bool deflate = false;
};

// Writes a zip with Python's zipfile; `reverseDirectory` lists the entries
// in the central directory in the reverse order of their local headers;
// `streamed` writes as to a pipe, so sizes follow the data in descriptors.
inline void MakeZip(const std::string& path, const std::vector<ZipItem>& items,
                    bool reverseDirectory = false, bool streamed = false) {
  nlohmann::json request;
  request["out"] = path;
  request["reverse"] = reverseDirectory;
  request["streamed"] = streamed;
  request["entries"] = nlohmann::json::array();
  for (const ZipItem& item : items) {
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : item.data) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    request["entries"].push_back({{"name", item.name}, {"hex", hex}, {"mode", item.mode},
                               {"deflate", item.deflate}});
  }
  const std::string requestPath = path + ".request.json";
  WriteFile(requestPath, request.dump());
  static const char* kScript = R"PY(
import io, json, sys, warnings, zipfile
warnings.simplefilter("ignore")
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
request = json.load(open(sys.argv[1]))
out = open(request["out"], "wb")
with zipfile.ZipFile(Pipe(out) if request["streamed"] else out, "w") as z:
    for e in request["entries"]:
        info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 2, 3, 4, 6))
        info.create_system = 3
        info.external_attr = (e["mode"] << 16) | (0x10 if e["name"].endswith("/") else 0)
        info.compress_type = zipfile.ZIP_DEFLATED if e["deflate"] else zipfile.ZIP_STORED
        z.writestr(info, bytes.fromhex(e["hex"]))
    if request["reverse"]:
        z.filelist.reverse()
out.close()
)PY";
  const std::string scriptPath = path + ".make.py";
  WriteFile(scriptPath, kScript);
  const std::string command = "python3 '" + scriptPath + "' '" + requestPath + "'";
  const int rc = std::system(command.c_str());
  unlink(requestPath.c_str());
  unlink(scriptPath.c_str());
  if (rc != 0) throw std::runtime_error("python3 could not make " + path);
}

// Hand-editing a made zip: the central directory record that names `name`,
// and little-endian fields at an offset.
inline uint32_t GetLe(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + size_t(i)));
  return v;
}
inline void PutLe(std::string& bytes, size_t at, int width, uint32_t v) {
  for (int i = 0; i < width; ++i, v >>= 8) bytes.at(at + size_t(i)) = char(v & 0xff);
}
inline size_t CentralRecordOf(const std::string& zip, const std::string& name) {
  static const std::string kSignature("PK\x01\x02", 4);
  for (size_t at = zip.find(kSignature); at != std::string::npos; at = zip.find(kSignature, at + 1)) {
    if (at + 46 > zip.size()) break;
    const size_t length = GetLe(zip, at + 28, 2);
    if (length == name.size() && zip.compare(at + 46, length, name) == 0) return at;
  }
  throw std::runtime_error("no central directory record names " + name);
}
// Offsets within a central directory record and a local header.
constexpr size_t kCentralMethod = 10, kCentralCrc = 16, kCentralCompressed = 20, kCentralSize = 24,
                 kCentralName = 46, kCentralLocalOffset = 42;
constexpr size_t kLocalSize = 22;
// A deflated entry whose headers both claim one byte more than its data
// holds: they agree, and the data is found short only while reading.
inline void ClaimOneByteMore(std::string& zip, const std::string& name) {
  const size_t central = CentralRecordOf(zip, name);
  const size_t local = GetLe(zip, central + kCentralLocalOffset, 4);
  PutLe(zip, central + kCentralSize, 4, GetLe(zip, central + kCentralSize, 4) + 1);
  PutLe(zip, local + kLocalSize, 4, GetLe(zip, local + kLocalSize, 4) + 1);
}

// Every entry under `root`: kind, permission bits and contents (or link target).
using Snapshot = std::map<std::string, std::string>;
inline void SnapshotInto(const std::string& root, const std::string& rel, Snapshot& out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  std::vector<std::string> children;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") children.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& name : children) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + r;
    struct stat st {};
    lstat(full.c_str(), &st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
      out[r] = std::string("dir ") + mode;
      SnapshotInto(root, r, out);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(full.c_str(), target, sizeof target);
      out[r] = "link " + std::string(target, n > 0 ? size_t(n) : 0);
    } else {
      out[r] = std::string("file ") + mode + " " + ReadFile(full);
    }
  }
}
inline Snapshot TakeSnapshot(const std::string& root) {
  Snapshot s;
  SnapshotInto(root, "", s);
  return s;
}

// A network that serves packages from memory and never touches a socket.
struct FakeServer {
  struct Answer {
    long status = 200;
    std::string body;
    std::string error;  // non-empty: the transfer fails with this text
  };
  std::map<std::string, Answer> answers;  // by URL
  std::vector<std::string> requested;

  pellora::upgrader::Network network() {
    pellora::upgrader::Network net;
    net.fetchCheck = [this](const std::string& url) -> pellora::Result<pellora::https::Response> {
      requested.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return pellora::Error("no answer for " + url);
      if (!it->second.error.empty()) return pellora::Error(it->second.error);
      return pellora::https::Response{it->second.status, it->second.body};
    };
    net.fetchSignature = net.fetchCheck;
    net.fetchToFile = [this](const std::string& url, int fd, unsigned long long maxBytes) -> pellora::Result<long> {
      requested.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return pellora::Error("no answer for " + url);
      const std::string& body = it->second.body;
      if (maxBytes > 0 && body.size() > maxBytes) return pellora::Error("body larger than the bound");
      if (write(fd, body.data(), body.size()) != ssize_t(body.size()))
        return pellora::Error("short write");
      if (!it->second.error.empty()) return pellora::Error(it->second.error);
      return it->second.status;
    };
    return net;
  }
};

// The process log, set up once per test binary in a directory of its own.
class LogView {
 public:
  static LogView& Get() {
    static LogView view;
    return view;
  }
  // Everything logged since the last call.
  std::string Since() {
    std::string all = ReadFile(path_);
    std::string fresh = all.size() > mark_ ? all.substr(mark_) : "";
    mark_ = all.size();
    return fresh;
  }
  void Mark() { (void)Since(); }

 private:
  LogView() {
    (void)pellora::logger::SetLogDir(dir_.path(), "upgrader.log", "0.0.0.3");
    path_ = dir_ / "upgrader.log";
  }
  TempDir dir_{"upgrader-log"};
  std::string path_;
  size_t mark_ = 0;
};

// What the Upgrader's tests with files start from: a fresh directory, the
// scripted network, the process log marked (Since() then holds only what
// came after) and, when `mask` is given, that file mode creation mask,
// the old one given back at the end.
class Workspace {
 public:
  explicit Workspace(std::optional<mode_t> mask = std::nullopt) {
    if (mask) oldMask_ = umask(*mask);
    LogView::Get().Mark();
  }
  ~Workspace() {
    if (oldMask_) umask(*oldMask_);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  TempDir dir_{"upgrader-test"};
  FakeServer server_;

 private:
  std::optional<mode_t> oldMask_;
};

// A directory seen through bindfs at `mountPoint`: a FUSE file system that
// refuses renameat2's flags (EINVAL), as NFS home directories do too, and a
// mount of its own, so hard links between it and the rest fail (EXDEV).
class FuseView {
 public:
  FuseView(const std::string& source, const std::string& mountPoint) : point_(mountPoint) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_ = "/dev/fuse cannot be opened here";
      return;
    }
    const std::string cmd = "bindfs '" + source + "' '" + point_ + "' 2>&1";
    mounted_ = std::system(cmd.c_str()) == 0;
  }
  ~FuseView() {
    if (mounted_) (void)std::system(("fusermount -u -z '" + point_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& skip() const { return skip_; }

 private:
  std::string point_;
  std::string skip_;
  bool mounted_ = false;
};

}  // namespace upgrader_test
