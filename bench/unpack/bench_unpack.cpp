// Installing an agent package: the project's install step on a downloaded
// file as the update runs it (reading, unpacking into a staging folder,
// putting it in place, the permissions of the agent's programs, the version
// file; the update overlaps all of it with the download, which the join
// benchmark times), against `bsdtar -xf` and GNU
// `tar -xzf` of the same file into an empty directory (which set the
// archive's modes as they go). Each side runs as a child process of its
// own, so its wall time and peak resident memory are its alone. The
// package's files lie under Drevik/bin, as an agent's do, so the
// permissions are part of the work.
//
//   bench_unpack [--runs N] [--dir DIR] [--size MB] [--tree SHAPE] [--no-goal]
//                                          make the package, run all, print figures
//   bench_unpack --unpack FILE DIR         the project's side (used by the above)
//   bench_unpack --floor FILE DIR OUT      the floor's parts (used by the above)
//   bench_unpack --generate FILE [MB]      only writes the generated package
//   bench_unpack --make FILE SHAPE         only writes the package of SHAPE
//
// SHAPE is the package's tree:
//   generated  a few hundred files of 4 KB to 512 KB, half incompressible,
//              --size MB of package (50 by default, the size the goals name)
//   library    a copy of the first 120 MB of /usr/lib/x86_64-linux-gnu
//   doc        a copy of /usr/share/doc (thousands of tiny files and folders)
//   small10k   10 000 files under 64 KB (4 KB typical) in 100 folders
//   small50k   50 000 such files in 500 folders
//   mixed12k   12 000 such files in 800 folders of 40 parents, in no order
//              of folder (every file's folder drawn at random)
//   large      4 files of 256 MB, partly compressible
// --no-goal prints the result lines without goals, as rows that show how
// the cost grows with the package. A side whose rounds spread more than
// 20 % around its median gets as many rounds again, twice at most.
//
// Beside each row a FLOOR line gives what the same package costs at least
// on this machine: reading it as the install step does, inflating it alone
// with the engine in use (to nowhere), and making its files and folders
// empty. Reading comes first; inflating and making can overlap, as they do
// in the unpacking, so the floor is read + the larger of the two.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/package_content.h"
#include "bench/common/result_line.h"
#include "internal/archive/gzip_members.h"
#include "internal/archive/gzip_stream.h"
#include "launcher/agent/agent_install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kDefaultPackageMB = 50;

std::string Compressible(std::mt19937_64& gen, size_t n) {
  return bench::Compressible(gen, n, {"agent ", "session ", "display ", "connect ", "frame ", "buffer ",
                                "pixel ", "encode ", "{\"key\": ", "value, ", "0x7f3a, ", "\n"});
}

using bench::Random;

// A gzip tar of a few hundred files in a handful of directories, about
// half of them random (incompressible), until the package reaches `target`
// bytes.
size_t Generate(const std::string& path, size_t target, size_t* fileCount) {
  std::mt19937_64 gen(42);
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), archive_error_string(a));
    archive_write_free(a);
    return 0;
  }
  auto header = [&](const std::string& name, mode_t type, size_t size) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, type == AE_IFDIR ? 0755 : 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a, e);
    archive_entry_free(e);
  };
  header("Drevik/", AE_IFDIR, 0);
  header("Drevik/bin/", AE_IFDIR, 0);
  header("Drevik/Service/", AE_IFDIR, 0);
  std::vector<std::string> dirs = {"Drevik/bin/", "Drevik/Service/"};
  for (int d = 0; d < 12; ++d) {
    dirs.push_back("Drevik/bin/res" + std::to_string(d) + "/");
    header(dirs.back(), AE_IFDIR, 0);
  }
  size_t files = 0;
  for (;;) {
    struct stat st {};
    if (files % 16 == 0) {
      // A package that can no longer be seen or written ends the loop.
      if (::stat(path.c_str(), &st) != 0) break;
      if (static_cast<size_t>(st.st_size) >= target) break;
    }
    size_t size = 4096 + gen() % (512 * 1024);
    std::string data = files % 2 ? Random(gen, size) : Compressible(gen, size);
    std::string name = dirs[files % dirs.size()] + "file" + std::to_string(files) + (files % 2 ? ".bin" : ".txt");
    header(name, AE_IFREG, data.size());
    if (archive_write_data(a, data.data(), data.size()) < 0) break;
    ++files;
  }
  archive_write_close(a);
  archive_write_free(a);
  *fileCount = files;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < target) return 0;
  return static_cast<size_t>(st.st_size);
}

// A package writer that puts every entry under Drevik/bin/, as the agent's
// programs are.
class PackageWriter {
 public:
  explicit PackageWriter(const std::string& path) : a_(archive_write_new()) {
    archive_write_add_filter_gzip(a_);
    archive_write_set_format_pax_restricted(a_);
    archive_write_open_filename(a_, path.c_str());
    Header("Drevik/", AE_IFDIR, 0755, 0);
    Dir("");
  }
  ~PackageWriter() {
    archive_write_close(a_);
    archive_write_free(a_);
  }
  void Dir(const std::string& rel) { Header("Drevik/bin/" + rel + (rel.empty() ? "" : "/"), AE_IFDIR, 0755, 0); }
  void File(const std::string& rel, const std::string& data, mode_t perm = 0644) {
    Header("Drevik/bin/" + rel, AE_IFREG, perm, data.size());
    archive_write_data(a_, data.data(), data.size());
    ++files_;
  }
  // A file whose data comes in pieces from `next` (false once it is all given).
  template <typename Next>
  void LargeFile(const std::string& rel, size_t size, Next next) {
    Header("Drevik/bin/" + rel, AE_IFREG, 0755, size);
    std::string piece;
    while (next(piece)) archive_write_data(a_, piece.data(), piece.size());
    ++files_;
  }
  size_t files() const { return files_; }

 private:
  void Header(const std::string& name, mode_t type, mode_t perm, size_t size) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, perm);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a_, e);
    archive_entry_free(e);
  }
  struct archive* a_;
  size_t files_ = 0;
};

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A copy of the regular files and directories below `from` (links and
// unreadable files left out), in name order, until `maxBytes` of content.
size_t CopyTree(const std::string& path, const fs::path& from, uint64_t maxBytes, size_t* fileCount) {
  std::vector<fs::path> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec) || it->is_regular_file(ec)) all.push_back(it->path());
  }
  std::sort(all.begin(), all.end());
  {
    PackageWriter w(path);
    uint64_t total = 0;
    for (const auto& p : all) {
      const std::string rel = p.lexically_relative(from).string();
      if (fs::is_directory(p, ec)) {
        w.Dir(rel);
        continue;
      }
      if (::access(p.c_str(), R_OK) != 0) continue;
      const std::string data = ReadWhole(p);
      if (total + data.size() > maxBytes) break;
      total += data.size();
      w.File(rel, data, (fs::status(p, ec).permissions() & fs::perms::owner_exec) != fs::perms::none ? 0755 : 0644);
    }
    *fileCount = w.files();
  }
  return static_cast<size_t>(fs::file_size(path));
}

// `count` small files in `folders` folders: most a few KB, none 64 KB or more.
size_t SmallFiles(const std::string& path, size_t count, size_t folders, size_t* fileCount) {
  std::mt19937_64 gen(7);
  std::exponential_distribution<double> size(1.0 / 4096);
  {
    PackageWriter w(path);
    for (size_t d = 0; d < folders; ++d) w.Dir("data" + std::to_string(d));
    for (size_t i = 0; i < count; ++i) {
      const size_t n = std::min<size_t>(64 * 1024 - 1, 32 + static_cast<size_t>(size(gen)));
      w.File("data" + std::to_string(i % folders) + "/item" + std::to_string(i) + (i % 4 ? ".txt" : ".bin"),
             i % 4 ? Compressible(gen, n) : Random(gen, n));
    }
    *fileCount = w.files();
  }
  return static_cast<size_t>(fs::file_size(path));
}

// Small files in `folders` folders under `parents` parents, each file's
// folder drawn at random, so entries of one folder do not come together.
size_t MixedFiles(const std::string& path, size_t count, size_t folders, size_t parents, size_t* fileCount) {
  std::mt19937_64 gen(11);
  std::exponential_distribution<double> size(1.0 / 4096);
  auto folder = [&](size_t d) { return std::string("p") + std::to_string(d % parents) + "/f" + std::to_string(d); };
  {
    PackageWriter w(path);
    for (size_t p = 0; p < parents; ++p) w.Dir(std::string("p") + std::to_string(p));
    for (size_t d = 0; d < folders; ++d) w.Dir(folder(d));
    for (size_t i = 0; i < count; ++i) {
      const size_t n = std::min<size_t>(64 * 1024 - 1, 32 + static_cast<size_t>(size(gen)));
      w.File(folder(gen() % folders) + "/item" + std::to_string(i) + (i % 4 ? ".txt" : ".bin"),
             i % 4 ? Compressible(gen, n) : Random(gen, n));
    }
    *fileCount = w.files();
  }
  return static_cast<size_t>(fs::file_size(path));
}

// `count` files of `mb` MB each, in pieces of 1 MB alternately text and
// random bytes, so the whole compresses to about two thirds.
size_t LargeFiles(const std::string& path, size_t count, size_t mb, size_t* fileCount) {
  std::mt19937_64 gen(13);
  {
    PackageWriter w(path);
    for (size_t i = 0; i < count; ++i) {
      size_t left = mb;
      w.LargeFile("large" + std::to_string(i) + ".bin", mb << 20, [&](std::string& piece) {
        if (left == 0) return false;
        piece = left-- % 2 ? Compressible(gen, 1 << 20) : Random(gen, 1 << 20);
        return true;
      });
    }
    *fileCount = w.files();
  }
  return static_cast<size_t>(fs::file_size(path));
}

// The package of `shape` at `path`; its size, or 0 for an unknown shape.
size_t MakePackage(const std::string& shape, const std::string& path, size_t mb, size_t* files) {
  if (shape == "generated") return Generate(path, mb * 1024 * 1024, files);
  if (shape == "library") return CopyTree(path, "/usr/lib/x86_64-linux-gnu", uint64_t{120} << 20, files);
  if (shape == "doc") return CopyTree(path, "/usr/share/doc", uint64_t{1} << 40, files);
  if (shape == "small10k") return SmallFiles(path, 10000, 100, files);
  if (shape == "small50k") return SmallFiles(path, 50000, 500, files);
  if (shape == "mixed12k") return MixedFiles(path, 12000, 800, 40, files);
  if (shape == "large") return LargeFiles(path, 4, 256, files);
  return 0;
}

struct Measured {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time together
  long maxRssKiB = 0;
  int status = 0;
};

// Runs `argv` with its standard output on the null device: the console
// lines are written as the launcher writes them, not looked at.
Measured Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Measured m;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m.status = -1;
    return m;
  }
  int ws = 0;
  struct rusage ru {};
  ::wait4(pid, &ws, 0, &ru);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.maxRssKiB = ru.ru_maxrss;
  m.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return m;
}

// The install step as the update runs it, console lines on standard output.
int InstallOnly(const std::string& file, const std::string& dir) {
  std::ostringstream console;  // only shown when something fails
  const auto installed = pellora::agent::InstallPackageFile(file, dir, "1.0.0", console, std::cout);
  if (installed.end != pellora::agent::InstallOutcome::End::Installed) {
    std::fputs(console.str().c_str(), stderr);
    return 1;
  }
  return 0;
}

// The whole file in memory, read in large pieces into memory nobody
// cleared first; size 0 on failure.
struct WholeFile {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};
WholeFile ReadWhole(const std::string& file) {
  WholeFile whole;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return whole;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const size_t want = static_cast<size_t>(st.st_size);
    whole.bytes = std::make_unique_for_overwrite<char[]>(want);
    while (whole.size < want) {
      const ssize_t n = ::read(fd, whole.bytes.get() + whole.size, std::min<size_t>(want - whole.size, 1 << 20));
      if (n <= 0) break;
      whole.size += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return whole;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor's three parts for the package `file`, made below `dir`, written
// to `out` as "read inflate create" seconds.
int FloorParts(const std::string& file, const std::string& dir, const std::string& out) {
  // The entries first, untimed.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  {
    struct archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, file.c_str(), 1 << 20) != ARCHIVE_OK) {
      std::fprintf(stderr, "cannot read %s: %s\n", file.c_str(), archive_error_string(a));
      archive_read_free(a);
      return 1;
    }
    struct archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      const mode_t type = archive_entry_filetype(e);
      if (type == AE_IFDIR || type == AE_IFREG) entries.emplace_back(archive_entry_pathname(e), type == AE_IFDIR);
    }
    archive_read_free(a);
  }

  auto start = std::chrono::steady_clock::now();
  WholeFile package = ReadWhole(file);
  if (package.size == 0) return 1;
  const double read = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  {
    pellora::archive::GzipMembers members(package.bytes.get(), package.size);
    std::vector<pellora::archive::MemberEnd> ends;
    const size_t room = 1 << 20;
    auto sink = std::make_unique<char[]>(room);
    for (;;) {
      auto n = members.Read(sink.get(), room, ends);
      if (!n) return 1;
      if (*n == 0) break;
    }
  }
  const double inflate = SecondsSince(start);
  package = WholeFile();

  start = std::chrono::steady_clock::now();
  for (const auto& [name, isDir] : entries) {
    const std::string path = dir + "/" + name;
    if (isDir) {
      if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return 1;
      continue;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    ::close(fd);
  }
  const double create = SecondsSince(start);
  std::ofstream(out) << read << " " << inflate << " " << create << "\n";
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The largest distance of a round from the median, as a share of it.
double Spread(const std::vector<double>& v) {
  const double m = Median(v);
  double worst = 0;
  for (double x : v) worst = std::max(worst, std::abs(x - m) / m);
  return worst;
}

const char* Describe(const std::string& shape) {
  if (shape == "library") return "library tree";
  if (shape == "doc") return "/usr/share/doc";
  if (shape == "small10k") return "10 000 small files";
  if (shape == "small50k") return "50 000 small files";
  if (shape == "mixed12k") return "12 000 small files in 800 folders, mixed";
  if (shape == "large") return "4 large files";
  return "tar.gz";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unpack") return InstallOnly(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "--floor") return FloorParts(argv[2], argv[3], argv[4]);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--generate") {
    size_t files = 0;
    const size_t mb = argc == 4 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : kDefaultPackageMB;
    const size_t bytes = Generate(argv[2], mb * 1024 * 1024, &files);
    std::printf("%zu bytes, %zu files\n", bytes, files);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--make") {
    size_t files = 0;
    const size_t bytes = MakePackage(argv[3], argv[2], kDefaultPackageMB, &files);
    std::printf("%zu bytes, %zu files\n", bytes, files);
    return bytes == 0 ? 2 : 0;
  }

  int runs = 5;
  size_t mb = kDefaultPackageMB;
  bool goals = true;
  std::string shape = "generated";
  std::string base = fs::temp_directory_path() / ("pellora-bench-unpack-" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-goal") goals = false;
    else if (i + 1 < argc && arg == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && arg == "--dir") base = argv[++i];
    else if (i + 1 < argc && arg == "--size") mb = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    else if (i + 1 < argc && arg == "--tree") shape = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_unpack [--runs N] [--dir DIR] [--size MB] [--tree SHAPE] [--no-goal]\n");
      return 2;
    }
  }
  fs::create_directories(base);
  const std::string package = base + "/update.tar.gz";
  size_t files = 0;
  const size_t packageBytes = MakePackage(shape, package, mb, &files);
  if (packageBytes == 0) {
    std::fprintf(stderr, "bench_unpack: unknown tree %s (generated, library, doc, small10k, small50k, mixed12k, large)\n",
                 shape.c_str());
    return 2;
  }
  std::printf("package: %s, %.1f MB, %zu files\n", shape.c_str(), packageBytes / 1048576.0, files);
  // The engine this process's unpacking gets is the one the child gets.
  std::string engine;
  {
    std::ifstream in(package, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    engine = pellora::archive::GzipStream(head.data(), head.size()).engine();
  }
  std::printf("inflating with %s\n", engine.c_str());

  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  enum Side { kProject, kBsdtar, kGnuTar, kFloor, kSides };
  const char* sideName[kSides] = {"project", "bsdtar -xf", "tar -xzf", "floor"};
  std::vector<double> wall[kSides], cpu[kSides];
  std::vector<double> floorRead, floorInflate, floorCreate;
  long rss[kSides] = {0, 0, 0, 0};
  const std::string floorFigures = base + "/floor.txt";
  auto round = [&](int r) {
    // Rotating order, each into a fresh empty directory.
    for (int k = 0; k < kSides; ++k) {
      const int side = (k + r) % kSides;
      std::string dir = base + "/out" + std::to_string(side);
      fs::remove_all(dir);
      fs::create_directories(dir);
      ::sync();  // the last run's writeback must not land in this one's time
      Measured m = side == kProject  ? Run({self, "--unpack", package, dir})
                   : side == kBsdtar ? Run({"bsdtar", "-xf", package, "-C", dir})
                   : side == kGnuTar ? Run({"tar", "-xzf", package, "-C", dir})
                                     : Run({self, "--floor", package, dir, floorFigures});
      if (m.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", sideName[side], m.status);
        return false;
      }
      if (side == kFloor) {
        double read = 0, inflate = 0, create = 0;
        if (!(std::ifstream(floorFigures) >> read >> inflate >> create)) {
          std::fprintf(stderr, "floor: no figures\n");
          return false;
        }
        floorRead.push_back(read);
        floorInflate.push_back(inflate);
        floorCreate.push_back(create);
        m.seconds = read + std::max(inflate, create);
      }
      wall[side].push_back(m.seconds);
      cpu[side].push_back(m.cpuSeconds);
      rss[side] = std::max(rss[side], m.maxRssKiB);
    }
    fs::remove_all(base + "/out" + std::to_string(kFloor));  // its empty files are not needed
    return true;
  };
  int done = 0;
  for (; done < runs; ++done)
    if (!round(done)) return 1;
  for (int again = 0; again < 2; ++again) {
    double worst = 0;
    for (int k = 0; k < kFloor; ++k) worst = std::max(worst, Spread(wall[k]));
    if (worst <= 0.20) break;
    std::printf("rounds spread %.0f %% around a median: %d rounds more\n", worst * 100, runs);
    for (int r = 0; r < runs; ++r, ++done)
      if (!round(done)) return 1;
  }
  fs::remove_all(base);

  const double pkgMiB = packageBytes / 1048576.0;
  for (int k = 0; k < kFloor; ++k)
    std::printf("%-10s %.3f s wall, %.3f s cpu (%.2f CPUs), peak RSS %.1f MiB (medians of %d, spread %.0f %%)\n",
                sideName[k], Median(wall[k]), Median(cpu[k]), Median(cpu[k]) / Median(wall[k]), rss[k] / 1024.0,
                done, Spread(wall[k]) * 100);
  std::printf("peak RSS project: package + %.1f MiB (goal <= package + 32 MiB)\n", rss[kProject] / 1024.0 - pkgMiB);
  const std::string name = "unpack " + (shape == "generated" ? std::to_string(mb) + " MB " : std::string()) +
                           Describe(shape) + " (" + std::to_string(files) + " files, " + engine + ")";
  const std::string goal = goals ? "ratio <= 1.00" : "-";
  std::printf("floor      %.3f s (read %.3f s, inflate %.3f s, create %.3f s; medians of %d)\n", Median(wall[kFloor]),
              Median(floorRead), Median(floorInflate), Median(floorCreate), done);
  // Beside each unpacking row, tab separated, for bench/run to show.
  auto floorLine = [&](const std::string& row) {
    std::printf("FLOOR\t%s\t%.3f s\tread %.3f s\tinflate %.3f s\tcreate %.3f s\n", row.c_str(), Median(wall[kFloor]),
                Median(floorRead), Median(floorInflate), Median(floorCreate));
    std::fflush(stdout);
  };
  pellora::bench::PrintResult(name + " vs bsdtar -xf", Median(wall[kProject]), Median(wall[kBsdtar]), "s", 3, goal);
  floorLine(name + " vs bsdtar -xf");
  pellora::bench::PrintResult(name + " vs tar -xzf", Median(wall[kProject]), Median(wall[kGnuTar]), "s", 3, goal);
  floorLine(name + " vs tar -xzf");
  if (shape == "generated") {
    char memoryGoal[64];
    std::snprintf(memoryGoal, sizeof memoryGoal, "project <= %.1f MiB", pkgMiB + 32);
    pellora::bench::PrintResult(name + ", peak RSS", rss[kProject] / 1024.0, rss[kBsdtar] / 1024.0, "MiB", 1,
                                goals ? memoryGoal : "-");
  }
  return 0;
}
