// Unpacking a 50 MB agent package: the project's reading and unpacking, as
// the update does it from the downloaded file, against `bsdtar -xf` of the
// same file into an empty directory. Each side runs as a child process of
// its own, so its wall time and peak resident memory are its alone.
//
//   bench_unpack [--runs N] [--dir DIR] [--size MB] [--no-goal]
//                                          generate, run both, print figures
//   bench_unpack --unpack FILE DIR         the project's side (used by the above)
//   bench_unpack --generate FILE [MB]      only writes the package
//
// --size sets the package size (50 MB by default, the size the goals name);
// --no-goal prints the result lines without goals, as rows that show how
// the cost grows with the package.
#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/package_content.h"
#include "bench/common/result_line.h"
#include "launcher/agent/package_read.h"
#include "launcher/agent/package_unpack.h"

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
  archive_write_open_filename(a, path.c_str());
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
    if (files % 16 == 0 && ::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= target) break;
    size_t size = 4096 + gen() % (512 * 1024);
    std::string data = files % 2 ? Random(gen, size) : Compressible(gen, size);
    std::string name = dirs[files % dirs.size()] + "file" + std::to_string(files) + (files % 2 ? ".bin" : ".txt");
    header(name, AE_IFREG, data.size());
    archive_write_data(a, data.data(), data.size());
    ++files;
  }
  archive_write_close(a);
  archive_write_free(a);
  *fileCount = files;
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<size_t>(st.st_size);
}

struct Measured {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time together
  long maxRssKiB = 0;
  int status = 0;
};

Measured Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Measured m;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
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

int UnpackOnly(const std::string& file, const std::string& dir) {
  std::ostringstream console;  // the console lines are not what is measured
  auto package = pellora::agent::ReadPackageWithProgress(file, console);
  if (!package) {
    std::fputs(console.str().c_str(), stderr);
    return 1;
  }
  if (!pellora::agent::UnpackPackage(package->data(), package->size(), dir, console)) {
    std::fputs(console.str().c_str(), stderr);
    return 1;
  }
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--unpack") return UnpackOnly(argv[2], argv[3]);
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--generate") {
    size_t files = 0;
    const size_t mb = argc == 4 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : kDefaultPackageMB;
    const size_t bytes = Generate(argv[2], mb * 1024 * 1024, &files);
    std::printf("%zu bytes, %zu files\n", bytes, files);
    return 0;
  }

  int runs = 5;
  size_t mb = kDefaultPackageMB;
  bool goals = true;
  std::string base = fs::temp_directory_path() / ("pellora-bench-unpack-" + std::to_string(::getpid()));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-goal") goals = false;
    else if (i + 1 < argc && arg == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && arg == "--dir") base = argv[++i];
    else if (i + 1 < argc && arg == "--size") mb = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    else {
      std::fprintf(stderr, "usage: bench_unpack [--runs N] [--dir DIR] [--size MB] [--no-goal]\n");
      return 2;
    }
  }
  fs::create_directories(base);
  const std::string package = base + "/update.tar.gz";
  size_t files = 0;
  const size_t packageBytes = Generate(package, mb * 1024 * 1024, &files);
  std::printf("package: %.1f MB, %zu files\n", packageBytes / 1048576.0, files);

  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  std::vector<double> ours, peer, oursCpu, peerCpu;
  long oursRss = 0, peerRss = 0;
  for (int r = 0; r < runs; ++r) {
    // Alternating order, each into a fresh empty directory.
    for (int side = 0; side < 2; ++side) {
      bool project = (side + r) % 2 == 0;
      std::string dir = base + (project ? "/ours" : "/peer");
      fs::remove_all(dir);
      fs::create_directories(dir);
      ::sync();  // the last run's writeback must not land in this one's time
      Measured m = project ? Run({self, "--unpack", package, dir}) : Run({"bsdtar", "-xf", package, "-C", dir});
      if (m.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", project ? "project" : "bsdtar", m.status);
        return 1;
      }
      (project ? ours : peer).push_back(m.seconds);
      (project ? oursCpu : peerCpu).push_back(m.cpuSeconds);
      (project ? oursRss : peerRss) = std::max(project ? oursRss : peerRss, m.maxRssKiB);
    }
  }
  fs::remove_all(base);

  const double o = Median(ours), p = Median(peer);
  const double pkgMiB = packageBytes / 1048576.0;
  std::printf("project unpack: %.3f s wall, %.3f s cpu (medians of %d)\n", o, Median(oursCpu), runs);
  std::printf("bsdtar -xf:     %.3f s wall, %.3f s cpu (medians of %d)\n", p, Median(peerCpu), runs);
  std::printf("ratio project/bsdtar: %.2f (goal <= 1.00)\n", o / p);
  std::printf("peak RSS project: %.1f MiB = package + %.1f MiB (goal <= package + 32 MiB)\n", oursRss / 1024.0,
              oursRss / 1024.0 - pkgMiB);
  std::printf("peak RSS bsdtar:  %.1f MiB\n", peerRss / 1024.0);
  const std::string name = "unpack " + std::to_string(mb) + " MB tar.gz (" + std::to_string(files) + " files)";
  char memoryGoal[64];
  std::snprintf(memoryGoal, sizeof memoryGoal, "project <= %.1f MiB", pkgMiB + 32);
  pellora::bench::PrintResult(name + ", wall time", o, p, "s", 3, goals ? "ratio <= 1.00" : "-");
  pellora::bench::PrintResult(name + ", peak RSS", oursRss / 1024.0, peerRss / 1024.0, "MiB", 1,
                              goals ? memoryGoal : "-");
  return 0;
}
