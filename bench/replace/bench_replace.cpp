// Replacing bin (a few hundred files) from a 50 MB zip package, download
// excluded: the Upgrader's replacement (flat backup, unpacking into the
// staging tree, swap, removal of the old directory) against a peer on the
// same zip. Each side runs as child processes of its own; the runs
// alternate and the medians are compared.
//
//   bench_replace [--runs N] [--dir DIR] [--size MB] [--no-goal] [--fresh-names [--nested]]
//                                           generate, run both, print figures
//   bench_replace --replace APP ZIP         the project's side (used by the above)
//
// --size sets the package size (50 MB by default, the size the goal names);
// --no-goal prints the result line without a goal, as a row that shows how
// the cost grows with the package.
//
// By default the package holds the installed file names and the peer is
// `cp -a` of bin to a backup followed by `bsdtar -xf` over it. With
// --fresh-names none of the package's names is installed, so extracting
// over a copy would leave every old file in place: the peer removes the old
// bin, runs `bsdtar -xf` and flushes the file system (`sync -f`), as the
// Upgrader does before its swap. --nested spreads the files over folders
// two levels deep instead of one flat bin.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Upgrader/replacement.h"
#include "bench/common/package_content.h"
#include "bench/common/result_line.h"
#include "internal/logger/logger.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kDefaultPackageMB = 50;

std::string Compressible(std::mt19937_64& gen, size_t n) {
  return bench::Compressible(gen, n, {"launcher ", "window ", "page ", "bridge ", "session ", "{\"key\": ",
                                "value, ", "0x7f3a, ", "symbol ", "\n"});
}

using bench::Random;

// The files of one launcher version: flat under bin (a backup is flat), about
// half incompressible, until `target` bytes of package.
// With `nested`, files are smaller and sit in folders two levels deep.
std::vector<std::pair<std::string, std::string>> Files(uint64_t seed, size_t count, const std::string& prefix = "lib",
                                                       bool nested = false) {
  std::mt19937_64 gen(seed);
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = nested ? 256 + gen() % (16 * 1024) : 4096 + gen() % (256 * 1024);
    const std::string folder =
        nested ? "part" + std::to_string(i % 40) + "/group" + std::to_string(i / 40 % 8) + "/" : "";
    files.emplace_back(folder + prefix + std::to_string(i) + (i % 2 ? ".so" : ".dat"),
                       i % 2 ? Random(gen, size) : Compressible(gen, size));
  }
  return files;
}

// Writes the package with libarchive's zip writer (deflate); returns its size.
size_t WritePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, data] : files) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("bin/" + name).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return size_t(fs::file_size(path));
}

void WriteTree(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(dir);
  for (const auto& [name, data] : files) {
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    chmod((dir + "/" + name).c_str(), 0755);
  }
}

int Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  // Console lines are not what is measured.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int ws = 0;
  waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int ReplaceOnly(const std::string& app, const std::string& zip) {
  (void)pellora::logger::SetLogDir(app + "/Logs", "upgrader.log", "0.0.0.3");
  using namespace pellora::upgrader;
  UpgradeOutcome prepared = PrepareBackupDir(app + "/temp/bin");
  if (prepared.status != kErrorSuccess) return 1;
  UpgradeOutcome r = ReplaceFromPackage("bin", zip, app);
  if (r.status != kErrorSuccess) {
    std::fprintf(stderr, "replacement failed: %s %s\n", r.status.c_str(), r.err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--replace") return ReplaceOnly(args[1], args[2]);

  int runs = 5;
  size_t mb = kDefaultPackageMB;
  bool goal = true;
  bool freshNames = false;
  bool nested = false;
  std::string dir = "/tmp/pellora-bench-replace";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-goal") goal = false;
    else if (args[i] == "--fresh-names") freshNames = true;
    else if (args[i] == "--nested") nested = true;
    else if (i + 1 < args.size() && args[i] == "--runs") runs = std::max(1, std::atoi(args[++i].c_str()));
    else if (i + 1 < args.size() && args[i] == "--dir") dir = args[++i];
    else if (i + 1 < args.size() && args[i] == "--size") mb = size_t(std::max(1, std::atoi(args[++i].c_str())));
    else {
      std::fprintf(stderr, "usage: bench_replace [--runs N] [--dir DIR] [--size MB] [--no-goal] [--fresh-names [--nested]]\n");
      return 2;
    }
  }
  const size_t packageTarget = mb * 1024 * 1024;
  const std::string self = fs::canonical("/proc/self/exe").string();
  fs::remove_all(dir);
  fs::create_directories(dir);

  // Enough files of the new version to reach the package size; the
  // installed version has as many files of the same kinds.
  size_t count = 0;
  std::vector<std::pair<std::string, std::string>> newFiles;
  const size_t step = nested ? 400 : 20;
  for (count = step;; count += step) {
    newFiles = Files(7, count, "lib", nested);
    size_t total = 0;
    // Random files stay as they are; the text deflates to about a fifth.
    for (size_t i = 0; i < newFiles.size(); ++i)
      total += i % 2 ? newFiles[i].second.size() : newFiles[i].second.size() / 5;
    if (total >= packageTarget) break;
  }
  const std::string zip = dir + "/bin.zip";
  const size_t zipSize = WritePackage(zip, newFiles);
  WriteTree(dir + "/installed/bin", Files(3, count, freshNames ? "old" : "lib", nested));
  newFiles.clear();

  const std::string ours = dir + "/ours", peer = dir + "/peer";
  std::vector<double> oursTimes, peerTimes;
  auto reset = [&](const std::string& app) {
    fs::remove_all(app);
    fs::create_directories(app + "/temp");
    if (Spawn({"cp", "-a", dir + "/installed/bin", app + "/bin"}) != 0) std::exit(1);
    sync();
  };
  for (int run = 0; run < runs; ++run) {
    for (int side = 0; side < 2; ++side) {
      const bool project = (side + run) % 2 == 0;  // alternate who goes first
      const std::string app = project ? ours : peer;
      reset(app);
      const auto start = std::chrono::steady_clock::now();
      int rc;
      if (project) {
        rc = Spawn({self, "--replace", app, zip});
      } else if (freshNames) {
        rc = Spawn({"rm", "-rf", app + "/bin"});
        if (rc == 0) rc = Spawn({"bsdtar", "-xf", zip, "-C", app});
        if (rc == 0) rc = Spawn({"sync", "-f", app + "/bin"});
      } else {
        rc = Spawn({"cp", "-a", app + "/bin", app + "/temp/bin"});
        if (rc == 0) rc = Spawn({"bsdtar", "-xf", zip, "-C", app});
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (rc != 0) {
        std::fprintf(stderr, "%s side failed (status %d)\n", project ? "project" : "peer", rc);
        return 1;
      }
      (project ? oursTimes : peerTimes).push_back(seconds);
    }
  }
  const double o = Median(oursTimes), p = Median(peerTimes);
  std::printf("replace bin: %zu files, package %.1f MB, %d runs (median)\n", count, zipSize / 1048576.0, runs);
  std::printf("  project (backup, unpack to staging, swap): %.3f s\n", o);
  const char* peerName = freshNames ? "rm -rf bin + bsdtar -xf + sync -f" : "cp -a + bsdtar -xf";
  std::printf("  peer (%s): %.3f s\n", peerName, p);
  std::printf("  ratio project/peer: %.2f (goal <= %s)\n", o / p, freshNames ? "1.00" : "1.10");
  std::string name = "replace bin from a " + std::to_string(mb) + " MB zip (" + std::to_string(count) + " files";
  if (freshNames) name += std::string(nested ? ", nested" : ", flat") + ", new names) vs rm + bsdtar + sync";
  else name += "), backup included";
  pellora::bench::PrintResult(name, o, p, "s", 3, !goal ? "-" : freshNames ? "ratio <= 1.00" : "ratio <= 1.10");
  fs::remove_all(dir);
  return 0;
}
