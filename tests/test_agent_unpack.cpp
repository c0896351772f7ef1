// Unpacking the agent package: what lands where, what is never written, how
// broken packages end, and replacing the agent while it runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "launcher/agent/agent_install.h"
#include "launcher/agent/confined_tree.h"
#include "launcher/agent/package_unpack.h"
#include "test_unpack_package.h"
#include "test_agent_support.h"
#include "test_failing_syscalls.h"

// Builds tar.gz packages in memory, hands them to UnpackPackage and compares both the text it
// writes and the tree it leaves behind. The fixture sets up an agent directory with a victim file
// beside it; a test calls Unpack, then reads ok_ and the returned line, then usually calls
// ExpectConfined to look at the whole temporary tree. Table-driven tests reset the agent directory
// for each row, because an earlier row's files would change what the next one proves. One test
// forks or mounts to force different ways of staging files, and the last replaces a program while
// it is running.
extern char** environ;

namespace {

using namespace agent_test;
using agent_test::UnpackPackage;

class AgentUnpackTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The extra level "base" gives a name such as "../escape" a place to land that is still inside
    // root_, where ExpectConfined sees it as "base/escape".
    agent_ = root_ / "base" / ".drevik";
    outside_ = root_ / "outside";
    fs::create_directories(agent_);
    // Nothing else creates outside_, so this relies on WriteFile making the parent directory.
    WriteFile(outside_ / "victim", "victim");
  }

  // Success goes to ok_ and the text is the return value, so a check of ok_ speaks of the latest
  // call. Tests that need a small limit pass maxBytes; the others run under the real cap.
  std::string Unpack(const std::string& package, uint64_t maxBytes = pellora::agent::kMaxUnpackedBytes) {
    std::ostringstream out;
    ok_ = UnpackPackage(package.data(), package.size(), agent_.string(), out, nullptr, maxBytes);
    return out.str();
  }

  // Nothing outside the agent directory changed, and no temporary is left.
  void ExpectConfined() {
    // The exact list catches an added or deleted entry, and the next check catches changed content
    // of the one file that belongs there.
    EXPECT_EQ(ListTree(outside_), std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadFile(outside_ / "victim"), "victim");
    std::vector<std::string> top = ListTree(root_);
    for (const auto& p : top)
      EXPECT_TRUE(p == "base" || p == "outside" || p.starts_with("base/.drevik") || p.starts_with("outside/"))
          << "written outside: " << p;
    // Temporary names are looked for below the agent directory too, so a staging file left behind
    // by a failed unpacking fails the test even where its target was correct.
    for (const auto& p : ListTree(agent_)) EXPECT_EQ(p.find(".pellora-unpack"), std::string::npos) << p;
  }

  // The first `cpus` CPUs of `all` (0: all of them) for this thread and the
  // threads it starts; false when there are not so many.
  static bool PinTo(int cpus, const cpu_set_t& all) {
    if (cpus > CPU_COUNT(&all)) return false;
    cpu_set_t some = all;
    if (cpus > 0) {
      CPU_ZERO(&some);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
    }
    return sched_setaffinity(0, sizeof some, &some) == 0;
  }

  // The seed is fixed, so each run gets the same bytes and a shorter result is a prefix of a
  // longer one. The bytes hardly compress, which keeps the gzip stream about as long as the data;
  // tests that cut a stream in half depend on that.
  static std::string Noise(size_t n) {
    std::mt19937 gen(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }

  fs::path agent_, outside_;
  bool ok_ = false;
};

TEST_F(AgentUnpackTest, UnpacksFilesAndDirectoriesIncludingOldStyleEntries) {
  // Type '\0' marks a regular file in old headers, which have no directory type. The trailing
  // slash is all that makes this entry a directory, while oldFile below has the same type and no
  // slash.
  TarItem oldDir{"Drevik/old/", '\0', ""};
  oldDir.ustar = false;
  TarItem oldFile{"Drevik/old/plain", '\0', "plain"};
  oldFile.ustar = false;
  std::string out = Unpack(TarGz({Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", "agent v2"),
                                  Dir("Drevik/Service/"), File("Drevik/Service/svc.sh", "#!/bin/sh\n"),
                                  File("version", "AGENT_VERSION=2\n"), oldDir, oldFile}));
  EXPECT_TRUE(ok_);
  // The success line names Drevik/bin whether or not the package holds it; the test of hostile
  // names expects the same line without that directory being made.
  EXPECT_EQ(out, "Extraction complete to: " + agent_.string() + " " + agent_.string() + "/Drevik/bin\n");
  EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/Drevik"), "agent v2");
  EXPECT_EQ(ReadFile(agent_ / "Drevik/Service/svc.sh"), "#!/bin/sh\n");
  EXPECT_EQ(ReadFile(agent_ / "version"), "AGENT_VERSION=2\n");
  EXPECT_TRUE(fs::is_directory(agent_ / "Drevik/old"));
  EXPECT_EQ(ReadFile(agent_ / "Drevik/old/plain"), "plain");
  // Just the owner's bits are compared, since the umask of the test run may clear group and other
  // bits.
  EXPECT_EQ(ModeOf(agent_ / "Drevik/bin") & 0700, 0700u);
  ExpectConfined();
}

TEST_F(AgentUnpackTest, ReplacingAFileKeepsItsPermissionBits) {
  WriteFile(agent_ / "version", "AGENT_VERSION=1\n");
  // TarBlocks states 0644 for files, so 0600 afterwards can only have come from the file that was
  // replaced.
  fs::permissions(agent_ / "version", fs::perms(0600));
  Unpack(TarGz({File("version", "AGENT_VERSION=2\n")}));
  EXPECT_TRUE(ok_);
  EXPECT_EQ(ReadFile(agent_ / "version"), "AGENT_VERSION=2\n");
  EXPECT_EQ(ModeOf(agent_ / "version"), 0600u);
}

// Makes linkat with AT_EMPTY_PATH fail as kernels before 6.10 fail it for
// a caller without CAP_DAC_READ_SEARCH.
bool RefuseEmptyPathLinks() { return test_syscalls::FailSyscalls({__NR_linkat}, ENOENT, {4, AT_EMPTY_PATH}); }

// Files are written before they get their name: unnamed where the file
// system allows, linked in straight from the descriptor, else through /proc
// (older kernels), else copied in (no /proc either), else written under a
// temporary name (a FUSE file system without unnamed files). Each way, every
// file lands whole, a later copy of a name wins, a replaced file keeps its
// permission bits (under the agent's bin directory it is made executable
// instead, whatever it was) and nothing of the writing is left.
TEST_F(AgentUnpackTest, FilesLandWholeHoweverTheyAreStagedBeforeTheirName) {
  const std::string big = Noise((1 << 20) + 77);  // written by the writer thread
  std::vector<TarItem> items = {Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", big),
                                File("Drevik/bin/kept", "new kept"), File("Drevik/kept", "new kept"),
                                File("Drevik/bin/empty", "")};
  std::map<std::string, std::string> expected = {{"Drevik/bin/Drevik", big},
                                                 {"Drevik/bin/kept", "new kept"},
                                                 {"Drevik/kept", "new kept"},
                                                 {"Drevik/bin/empty", ""}};
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Drevik/bin/s" + std::to_string(i % 250);  // the last 50 twice
    items.push_back(File(name, name + std::string(i, 'x')));
    expected[name] = name + std::string(i, 'x');
  }
  items.push_back(File("version", "AGENT_VERSION=3\n"));
  expected["version"] = "AGENT_VERSION=3\n";

  struct Row {
    const char* what;
    bool oldKernel;  // no links straight from a descriptor
    bool hideProc;   // an empty /proc in a mount namespace of the unpacking's own
    bool fuse;       // unpacking through bindfs
  };
  for (const Row& row : {Row{"unnamed files", false, false, false}, Row{"FUSE", false, false, true},
                         Row{"links through /proc", true, false, false}, Row{"no /proc", true, true, false}}) {    SCOPED_TRACE(row.what);
    fs::remove_all(agent_);
    fs::create_directories(agent_ / "Drevik/bin");
    WriteFile(agent_ / "Drevik/bin/kept", "old kept");
    fs::permissions(agent_ / "Drevik/bin/kept", fs::perms(0600));
    WriteFile(agent_ / "Drevik/kept", "old kept");
    fs::permissions(agent_ / "Drevik/kept", fs::perms(0750));
    fs::path target = agent_;
    const fs::path view = root_ / "view";
    if (row.fuse) {
      if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        ADD_FAILURE() << "/dev/fuse cannot be opened here";
        continue;
      }
      fs::create_directories(view);
      ASSERT_EQ(std::system(("bindfs '" + agent_.string() + "' '" + view.string() + "'").c_str()), 0)
          << "bindfs could not mount the directory (scripts/setup-deps installs it)";
      target = view;
    }
    const std::string package = TarGz(items);
    if (row.oldKernel) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (row.hideProc &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0))
          ::_exit(2);
        if (!RefuseEmptyPathLinks()) ::_exit(3);
        std::ostringstream out;
        bool ok = UnpackPackage(package.data(), package.size(), target.string(), out, nullptr,
                                pellora::agent::kMaxUnpackedBytes);
        ::_exit(ok && fs::exists("/proc/self") != row.hideProc ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here (needs root)";
      ASSERT_NE(WEXITSTATUS(status), 3) << "no seccomp filter could be set";
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      std::ostringstream out;
      EXPECT_TRUE(UnpackPackage(package.data(), package.size(), target.string(), out, nullptr,
                                pellora::agent::kMaxUnpackedBytes)) << out.str();
    }
    if (row.fuse) {
      ASSERT_EQ(std::system(("fusermount -u '" + view.string() + "'").c_str()), 0);
      fs::remove(view);
    }
    for (const auto& [name, data] : expected)
      ASSERT_TRUE(ReadFile(agent_ / name) == data) << name << ": not the package's " << data.size() << " bytes";
    EXPECT_EQ(ModeOf(agent_ / "Drevik/kept"), 0750u);
    for (const char* made : {"Drevik/bin/kept", "Drevik/bin/Drevik", "Drevik/bin/s0", "Drevik/bin/empty"})
      EXPECT_EQ(ModeOf(agent_ / made), 0755u) << made;
    ExpectConfined();
  }
}

TEST_F(AgentUnpackTest, HostileNamesAndNonFileEntriesAreSkipped) {
  const std::string victim = (outside_ / "victim").string();
  // With 157 characters the name exceeds the 100-byte name field, so it reaches the reader through
  // the pax header that LongNamed puts in front.
  const std::string longName = "Drevik/" + std::string(150, 'n');
  std::vector<TarItem> items = {
      File("../escape", "x"),
      File("Drevik/../../escape2", "x"),
      File("../.drevik2/x", "x"),          // a sibling that merely shares the prefix
      File("/abs.txt", "abs"),             // a leading slash stays inside
      File("../.drevik/lexical", "in"),    // back inside once cleaned
      {"Drevik/link", '2', "", "/etc/passwd"},
      {"outlink", '2', "", outside_.string()},
      {"hard", '1', "", victim},
      {"chardev", '3', ""},
      {"blockdev", '4', ""},
      {"fifo", '6', ""},
      {"contiguous", '7', "written as a file by readers that do not know the type"},
      {"nine", '9', "unknown"},
      {"zed", 'Z', "unknown"},
      {"lower-a", 'a', "unknown"},
      {"dumpdir/", 'D', ""},                // a directory listing, not a directory to make
      {"sparse", 'S', "s"},
      {"slashed-file/", '0', ""},           // a regular file, whatever its name ends in
      Dir("Drevik/"),
      File("Drevik/after", "still going"),
  };
  // These follow Dir("Drevik/") because a file entry does not create its missing parent; placed
  // earlier, the long name would fail the package. The second loop checks that an unknown type is
  // skipped under a long name too.
  for (const TarItem& named : LongNamed(File(longName, "long"))) items.push_back(named);
  for (const TarItem& named : LongNamed({"Drevik/" + std::string(150, 'z'), 'Z', "unknown"})) items.push_back(named);
  std::string out = Unpack(TarGz(items));
  // Skipping is not a failure: the package counts as complete and no line mentions what was left
  // out.
  EXPECT_TRUE(ok_) << out;
  EXPECT_EQ(out, "Extraction complete to: " + agent_.string() + " " + agent_.string() + "/Drevik/bin\n");
  // The full list shows that skipped entries left nothing inside the agent directory either.
  // Sorting is by byte value, so "Drevik" comes before "abs.txt".
  EXPECT_EQ(ListTree(agent_),
            (std::vector<std::string>{"Drevik", "Drevik/after", longName, "abs.txt", "lexical", "slashed-file"}));
  EXPECT_EQ(ReadFile(agent_ / "abs.txt"), "abs");
  EXPECT_EQ(ReadFile(agent_ / "lexical"), "in");
  EXPECT_EQ(ReadFile(agent_ / longName), "long");
  EXPECT_TRUE(fs::is_regular_file(agent_ / "slashed-file"));
  ExpectConfined();
}

TEST_F(AgentUnpackTest, ADirectoryOfTwentyThousandComponentsIsMade) {
  constexpr size_t kLevels = 20000;
  // The name grows to 5 + 2 * 20000 = 40005 bytes, far beyond the 4096 of PATH_MAX, so no single
  // mkdir call can take the path whole.
  std::string deep = "deep/";
  for (size_t i = 0; i < kLevels; ++i) deep += "d/";
  std::vector<TarItem> items = LongNamed(Dir(deep));
  items.push_back(File("after", "still going"));
  std::string out = Unpack(TarGz(items));
  // The output is cut to 300 characters because an error line may carry the 40005-byte path.
  EXPECT_TRUE(ok_) << out.substr(0, 300);
  EXPECT_EQ(ReadFile(agent_ / "after"), "still going");

  // Counted and removed a level at a time: paths this long exceed what the
  // file-system calls take whole.
  size_t levels = 0;
  const fs::path top = agent_ / "deep", moved = agent_ / "peeled";
  // Each pass lifts deep/d out as "peeled", removes the now empty "deep" and gives the lifted tree
  // that name, so all paths used stay short. The count must reach kLevels exactly; a tree cut off
  // early would end the loop sooner. It also has to finish before ExpectConfined lists the tree.
  while (fs::is_directory(top / "d")) {
    fs::rename(top / "d", moved);
    fs::remove(top);
    fs::rename(moved, top);
    ++levels;
  }
  fs::remove(top);
  EXPECT_EQ(levels, kLevels);
  ExpectConfined();
}

TEST_F(AgentUnpackTest, APlantedLinkNeverRedirectsWrites) {
  struct Case {
    const char* what;
    std::vector<TarItem> items;
    std::string line;
  };
  const std::string bin = agent_.string() + "/Drevik/bin";
  // The expected lines name the link itself, not the entry below it, since the walk stops at the
  // first component that is no real directory. The entry's type decides between "creating file:
  // open" and "creating directory: mkdir".
  const std::vector<Case> cases = {
      {"file below the link", {File("Drevik/bin/Drevik", "pwned")},
       "Error creating file: open " + bin + ": is a symbolic link, not a directory\n"},
      {"the directory itself", {Dir("Drevik/bin/")},
       "Error creating directory: mkdir " + bin + ": is a symbolic link, not a directory\n"},
      {"a directory below it", {Dir("Drevik/bin/sub/")},
       "Error creating directory: mkdir " + bin + ": is a symbolic link, not a directory\n"},
      {"an absolute name", {File("/Drevik/bin/victim", "pwned")},
       "Error creating file: open " + bin + ": is a symbolic link, not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent_ / "Drevik");
    fs::create_directories(agent_ / "Drevik");
    fs::create_directory_symlink(outside_, agent_ / "Drevik/bin");
    EXPECT_EQ(Unpack(TarGz(c.items)), c.line);
    EXPECT_FALSE(ok_);
    // The link is refused, not replaced by a directory, so it must still be there afterwards.
    EXPECT_TRUE(fs::is_symlink(agent_ / "Drevik/bin"));
    ExpectConfined();
  }
}

TEST_F(AgentUnpackTest, AFileTargetThatIsALinkIsReplacedNotFollowed) {
  fs::create_directories(agent_ / "Drevik/bin");
  // Here the link is the last part of a file's name, not a directory on the way. It is replaced
  // like an old file, and ExpectConfined confirms that the victim kept its content.
  fs::create_symlink(outside_ / "victim", agent_ / "Drevik/bin/Drevik");
  Unpack(TarGz({File("Drevik/bin/Drevik", "new agent")}));
  EXPECT_TRUE(ok_);
  EXPECT_FALSE(fs::is_symlink(agent_ / "Drevik/bin/Drevik"));
  EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/Drevik"), "new agent");
  ExpectConfined();
}

TEST_F(AgentUnpackTest, BrokenPackagesEndWithTheirErrorLineAndLeaveOldFilesWhole) {
  const std::string big = Noise(256 * 1024);
  const std::string fullGz = TarGz({Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", big)});
  TarItem huge = File("Drevik/bin/Drevik", std::string(1000, 'h'));
  huge.declaredSize = 077777777777;  // 8 GiB, far more than the archive holds
  TarItem corrupt = File("Drevik/second", "y");
  corrupt.badChecksum = true;
  std::string badCrcGz = fullGz;
  badCrcGz[badCrcGz.size() - 8] ^= 0x01;
  std::string cutTar = Tar({File("first", "1"), File("Drevik/bin/Drevik", "x")}, false);
  cutTar.resize(512 * 2 + 300);  // ends inside the second header
  // A whole gzip stream whose tar stops inside a file of several batches.
  std::string cutData = Tar({Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", Noise(3 << 20))}, false);
  cutData.resize(cutData.size() - (1 << 20));

  struct Case {
    const char* what;
    std::string package;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "Error creating gzip reader: "},
      {"plain tar", Tar({File("a", "b")}), "Error creating gzip reader: "},
      {"no archive at all", Noise(4000), "Error creating gzip reader: "},
      {"gzip of no tar", Gzip(std::string(5000, 'z')), "Error reading tar: "},
      {"corrupt header", TarGz({File("first", "1"), corrupt}), "Error reading tar: "},
      {"tar cut inside a header", Gzip(cutTar), "Error reading tar: "},
      {"gzip cut inside file data", fullGz.substr(0, fullGz.size() / 2), "Error writing file: "},
      {"tar cut inside a large file's data", Gzip(cutData), "Error writing file: Truncated tar archive\n"},
      {"gzip with a changed CRC", badCrcGz, "Error writing file: gzip: invalid checksum"},
      {"huge declared size", Gzip(Tar({huge}, false)), "Error writing file: "},
      {"file before its directory", TarGz({File("newdir/file", "f")}), "Error creating file: "},
      {"file over a directory", TarGz({Dir("Drevik/bin/"), File("Drevik/bin", "f")}), "Error creating file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent_);
    WriteFile(agent_ / "Drevik/bin/Drevik", "old agent");
    std::string out = Unpack(c.package);
    EXPECT_FALSE(ok_);
    EXPECT_TRUE(out.starts_with(c.prefix)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/Drevik"), "old agent");
    EXPECT_FALSE(fs::exists(agent_ / "newdir"));
    ExpectConfined();
  }
}

// The gzip stream is read and checked to its end before an unpacking counts
// as complete, also where the tar archive ends before the stream does.
TEST_F(AgentUnpackTest, AGzipStreamThatFailsAfterTheArchiveFailsTheUnpacking) {
  const std::string tar = Tar({File("version", "AGENT_VERSION=2\n"), File("b", "b")});
  const std::string gz = Gzip(tar);
  // Zero blocks after the archive's end, as a large record size leaves them.
  const std::string padded = Gzip(tar + std::string(1 << 20, '\0'));
  // The argument is taken by value, so gz and padded stay intact; padded is needed unchanged at
  // the end.
  auto changedCrc = [](std::string g) {
    g[g.size() - 8] ^= 0x01;
    return g;
  };
  struct Case {
    const char* what;
    std::string package;
    const char* line;
  };
  // Removing 3 bytes cuts into the length field of the 8-byte trailer. Removing 20 takes the whole
  // trailer and 12 bytes of compressed data, at a point where the archive's own end has already
  // been read.
  const std::vector<Case> cases = {
      {"a changed CRC", changedCrc(gz), "Error reading tar: gzip: invalid checksum\n"},
      {"a changed CRC after the archive's end", changedCrc(padded), "Error reading tar: gzip: invalid checksum\n"},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3), "Error reading tar: unexpected EOF\n"},
      {"cut after the archive's end", padded.substr(0, padded.size() - 20), "Error reading tar: unexpected EOF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent_);
    WriteFile(agent_ / "version", "AGENT_VERSION=1\n");
    EXPECT_EQ(Unpack(c.package), c.line);
    EXPECT_FALSE(ok_);
    // Either the old text or no file is acceptable here. Which of the two applies is settled by
    // the test of the version file.
    EXPECT_NE(ReadFile(agent_ / "version"), "AGENT_VERSION=2\n");
    ExpectConfined();
  }
  // The unchanged padded package unpacks, which shows that the damage failed the rows above and
  // not the extra zero blocks.
  Unpack(padded);
  EXPECT_TRUE(ok_);
  EXPECT_EQ(ReadFile(agent_ / "version"), "AGENT_VERSION=2\n");
}

TEST_F(AgentUnpackTest, UnpackingStopsBeforeTheTotalSizeCap) {
  using pellora::agent::kMaxUnpackedBytes;
  constexpr uint64_t MiB = 1 << 20;
  TarItem claimsTheRest = File("Drevik/big", "only a little data");
  claimsTheRest.declaredSize = static_cast<int64_t>(kMaxUnpackedBytes);  // with "a", one byte too many
  std::vector<TarItem> smallFiles = {Dir("many/")};
  for (int i = 0; i < 300; ++i) smallFiles.push_back(File("many/" + std::to_string(1000 + i), Noise(4096)));

  struct Case {
    const char* what;
    std::vector<TarItem> items;
    uint64_t cap;
    const char* stoppedAt;  // nullptr: unpacked whole
    size_t filesLeft;       // a stopped unpacking takes back the files before the cap
  };
  const std::vector<Case> cases = {
      {"a header claiming past the real cap", {Dir("Drevik/"), File("a", "1"), claimsTheRest}, kMaxUnpackedBytes,
       "Drevik/big", 0},
      {"data past a small cap", {File("a", Noise(600 * 1024)), File("b", Noise(600 * 1024))}, MiB, "b", 0},
      {"exactly the cap", {File("a", Noise(512 * 1024)), File("b", Noise(512 * 1024))}, MiB, nullptr, 2},
      {"many small files", smallFiles, MiB, "many/1256", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent_);
    fs::create_directories(agent_);
    std::string out = Unpack(TarGz(c.items), c.cap);
    size_t files = 0;
    for (const auto& p : ListTree(agent_)) files += fs::is_regular_file(agent_ / p);
    EXPECT_EQ(files, c.filesLeft);
    if (!c.stoppedAt) {
      EXPECT_TRUE(ok_) << out;
      continue;
    }
    EXPECT_FALSE(ok_);
    EXPECT_EQ(out, "Error writing file: " + (agent_ / c.stoppedAt).string() + ": the package unpacks to more than " +
                       std::to_string(c.cap) + " bytes\n");
    EXPECT_FALSE(fs::exists(agent_ / c.stoppedAt));
    ExpectConfined();
  }
}

// Bytes that are inflated but never written (a skipped entry's data, what
// follows the archive's end) count too: a package of a few kilobytes that
// inflates to gigabytes stops at twice the cap and a little more, not hours
// later. The same packages unpack under the real cap.
TEST_F(AgentUnpackTest, InflatingStopsPastTwiceTheCapWhateverIsWritten) {
  constexpr uint64_t MiB = 1 << 20;
  // 40 MiB of zeros is far past twice the 1 MiB cap, yet compresses to less than the 100 KiB
  // checked below.
  const std::string zeros(40 * MiB, '\0');
  struct Case {
    const char* what;
    std::string package;
  };
  const std::vector<Case> cases = {
      {"a skipped entry's data", TarGz({File("../escape", zeros), File("kept", "k")})},
      {"data after the archive's end", Gzip(Tar({File("kept", "k")}) + zeros)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent_);
    fs::create_directories(agent_);
    EXPECT_LT(c.package.size(), 100 * 1024u);
    std::string out = Unpack(c.package, MiB);
    EXPECT_FALSE(ok_);
    EXPECT_TRUE(out.starts_with("Error reading tar: gzip: the package inflates to more than ")) << out;
    EXPECT_FALSE(fs::exists(agent_ / "version"));
    ExpectConfined();

    // With the default cap the same bytes are accepted, so it was the limit that ended the first
    // run and not the shape of the package.
    out = Unpack(c.package);
    EXPECT_TRUE(ok_) << out;
    EXPECT_EQ(ReadFile(agent_ / "kept"), "k");
  }
}

TEST_F(AgentUnpackTest, TheVersionFileRecordsOnlyACompleteUnpacking) {
  TarItem corrupt = File("trailer", "t");
  corrupt.badChecksum = true;
  const TarItem version = File("version", "AGENT_VERSION=2\n");
  struct Case {
    const char* what;
    std::vector<TarItem> items;
    const char* version;  // the version file afterwards
  };
  // A failed unpacking puts the installed agent back, and with it the
  // version that records it.
  const std::vector<Case> cases = {
      {"complete, version listed first", {version, Dir("Drevik/"), File("Drevik/a", "a")}, "AGENT_VERSION=2\n"},
      {"complete, two versions", {version, File("version", "AGENT_VERSION=3\n"), File("b", "b")}, "AGENT_VERSION=3\n"},
      {"complete, no version in it", {File("b", "b")}, "AGENT_VERSION=1\n"},
      {"a file that cannot be made after another", {version, File("b", "b"), File("missing/dir/file", "f")},
       "AGENT_VERSION=1\n"},
      {"a broken archive after a file", {version, File("b", "b"), corrupt}, "AGENT_VERSION=1\n"},
      {"failed without a version in it", {File("b", "b"), File("missing/dir/file", "f")}, "AGENT_VERSION=1\n"},
      {"past the size cap after a file", {version, File("b", "b"), File("c", Noise(2 << 20))}, "AGENT_VERSION=1\n"},
      {"failed before any file", {version, File("missing/dir/file", "f")}, "AGENT_VERSION=1\n"},
      {"past the size cap at once", {version, File("c", Noise(2 << 20))}, "AGENT_VERSION=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent_);
    WriteFile(agent_ / "version", "AGENT_VERSION=1\n");
    std::string out = Unpack(TarGz(c.items), 1 << 20);
    EXPECT_EQ(ok_, std::string_view(c.what).starts_with("complete")) << out;
    EXPECT_EQ(ReadFile(agent_ / "version"), c.version);
    ExpectConfined();
  }
}

TEST_F(AgentUnpackTest, ACancelledUnpackingLeavesTheInstalledAgentAsItWas) {
  WriteFile(agent_ / "version", "AGENT_VERSION=1\n");
  WriteFile(agent_ / "Drevik/bin/Drevik", "old agent");
  pellora::Cancellation cancel;
  cancel.Cancel("the window was closed");
  std::ostringstream out;
  const std::string package = TarGz({File("Drevik/bin/Drevik", "new agent"), File("version", "AGENT_VERSION=2\n")});
  EXPECT_FALSE(UnpackPackage(package.data(), package.size(), agent_.string(), out, nullptr,
                             pellora::agent::kMaxUnpackedBytes, &cancel));
  EXPECT_EQ(out.str(), "Unpacking cancelled\n");
  EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/Drevik"), "old agent");
  EXPECT_EQ(ReadFile(agent_ / "version"), "AGENT_VERSION=1\n");
  ExpectConfined();
}

// A refused or broken package leaves nothing of itself: the files it
// replaced have their old contents and modes again, the files and folders
// it added are gone, and nothing of the writing is left.
TEST_F(AgentUnpackTest, AFailedUnpackingLeavesTheOldAgentAsItWasAndNothingOfTheNew) {
  TarItem corrupt = File("later", "y");
  corrupt.badChecksum = true;
  const std::string big = Noise((1 << 20) + 99);  // written by the writer thread
  const std::vector<TarItem> newAgent = {Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", big),
                                         File("Drevik/bin/lib.so", "new lib"), Dir("Drevik/bin/plugins/"),
                                         File("Drevik/bin/plugins/p.so", "new plugin"), File("Drevik/new", "new"),
                                         File("Drevik/bin/lib.so", "new lib again")};
  auto with = [&](std::vector<TarItem> tail) {
    std::vector<TarItem> items = newAgent;
    items.insert(items.end(), tail.begin(), tail.end());
    return TarGz(items);
  };
  auto cut = [](std::string package) { return package.substr(0, package.size() - 100 * 1024); };  // inside the tail
  struct Case {
    const char* what;
    std::string package;
    uint64_t cap;
  };
  const std::vector<Case> cases = {
      {"a bomb past the cap", with({File("Drevik/bin/zeros", std::string(4 << 20, '\0'))}), 2 << 20},
      {"a damaged entry", with({corrupt}), pellora::agent::kMaxUnpackedBytes},
      {"a file that cannot be made", with({File("missing/dir/file", "f")}), pellora::agent::kMaxUnpackedBytes},
      {"a cut download", cut(with({File("Drevik/bin/tail", Noise(256 * 1024))})), pellora::agent::kMaxUnpackedBytes},
  };
  // Through FUSE, files are staged under temporary names and no rename
  // exchanges two names.
  const fs::path view = root_ / "view";
  for (const Case& c : cases) {
    for (bool fuse : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fuse ? " through FUSE" : ""));
      fs::remove_all(agent_);
      fs::create_directories(agent_ / "Drevik/bin");
      WriteFile(agent_ / "Drevik/bin/Drevik", "old agent");
      WriteFile(agent_ / "Drevik/bin/lib.so", "old lib");
      fs::permissions(agent_ / "Drevik/bin/lib.so", fs::perms(0750));
      WriteFile(agent_ / "version", "AGENT_VERSION=1\n");
      const std::vector<std::string> before = ListTree(agent_);
      std::string out;
      if (fuse) {
        fs::create_directories(view);
        ASSERT_EQ(std::system(("bindfs '" + agent_.string() + "' '" + view.string() + "'").c_str()), 0)
            << "bindfs could not mount the directory (scripts/setup-deps installs it)";
        std::ostringstream console;
        ok_ = UnpackPackage(c.package.data(), c.package.size(), view.string(), console, nullptr, c.cap);
        out = console.str();
        ASSERT_EQ(std::system(("fusermount -u '" + view.string() + "'").c_str()), 0);
        fs::remove(view);
      } else {
        out = Unpack(c.package, c.cap);
      }
      EXPECT_FALSE(ok_);
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      EXPECT_EQ(ListTree(agent_), before);
      EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/Drevik"), "old agent");
      EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/lib.so"), "old lib");
      EXPECT_EQ(ModeOf(agent_ / "Drevik/bin/lib.so"), 0750u);
      EXPECT_EQ(ReadFile(agent_ / "version"), "AGENT_VERSION=1\n");
      ExpectConfined();
    }
  }
}

// Into an agent directory without the package's folder, the folder goes in
// whole (where the file system renames without replacing; through FUSE one
// file at a time); a failure after that, here the version file that cannot
// land, takes it all back.
TEST_F(AgentUnpackTest, AFolderPutInPlaceGoesBackWhenALaterEntryCannotLand) {
  const std::string package = TarGz({Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", "new agent"),
                                     File("Drevik/readme", "r"), File("version", "AGENT_VERSION=2\n")});
  const fs::path view = root_ / "view";
  for (bool fuse : {false, true}) {
    SCOPED_TRACE(fuse ? "through FUSE" : "on the disk");
    fs::remove_all(agent_);
    WriteFile(agent_ / "version/kept", "not a file's place");
    const std::vector<std::string> before = ListTree(agent_);
    const fs::path target = fuse ? view : agent_;
    if (fuse) {
      fs::create_directories(view);
      ASSERT_EQ(std::system(("bindfs '" + agent_.string() + "' '" + view.string() + "'").c_str()), 0)
          << "bindfs could not mount the directory (scripts/setup-deps installs it)";
    }
    std::ostringstream console;
    ok_ = UnpackPackage(package.data(), package.size(), target.string(), console);
    if (fuse) {
      ASSERT_EQ(std::system(("fusermount -u '" + view.string() + "'").c_str()), 0);
      fs::remove(view);
    }
    EXPECT_FALSE(ok_);
    EXPECT_EQ(console.str(), "Error creating file: open " + (target / "version").string() + ": Is a directory\n");
    EXPECT_EQ(ListTree(agent_), before);
    ExpectConfined();
  }

  // And with nothing in the way it lands whole.
  fs::remove_all(agent_);
  fs::create_directories(agent_);
  ASSERT_EQ(Unpack(package), "Extraction complete to: " + agent_.string() + " " + (agent_ / "Drevik/bin").string() + "\n");
  EXPECT_EQ(ListTree(agent_), (std::vector<std::string>{"Drevik", "Drevik/bin", "Drevik/bin/Drevik", "Drevik/readme",
                                                         "version"}));
  EXPECT_EQ(ReadFile(agent_ / "Drevik/bin/Drevik"), "new agent");
  EXPECT_EQ(ModeOf(agent_ / "Drevik/bin/Drevik"), 0755u);
}

TEST_F(AgentUnpackTest, NothingAfterAFailureIsWrittenAndTheFirstFailureIsReported) {
  const std::string big = Noise(3 << 20);
  TarItem corrupt = File("trailer", "t");
  corrupt.badChecksum = true;
  std::string out = Unpack(TarGz({File("big1", big), File("missing/dir/file", "f"), Dir("later-dir/"),
                                  File("later", big), corrupt}));
  EXPECT_FALSE(ok_);
  EXPECT_TRUE(out.starts_with("Error creating file: open " + agent_.string() + "/missing: ")) << out;
  EXPECT_FALSE(fs::exists(agent_ / "big1"));  // taken back
  EXPECT_FALSE(fs::exists(agent_ / "later-dir"));
  EXPECT_FALSE(fs::exists(agent_ / "later"));
  ExpectConfined();
}

// The descriptor table is grown once, before the unpacking's threads start,
// to hold every folder the tree may keep open: growing it while they run
// stalls them all for a kernel grace period at each doubling. Checked in a
// child, through the install step of a downloaded package, whose table starts
// as small as its parent's open descriptors allow.
TEST_F(AgentUnpackTest, TheDescriptorTableHasRoomForTheFoldersKeptOpenFromTheStart) {
  const std::string package = TarGz({Dir("Drevik/"), File("Drevik/one", "1")});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    WriteFile(root_ / "update.tar.gz", package);
    std::ostringstream console, out;
    if (pellora::agent::InstallPackageFile((root_ / "update.tar.gz").string(), agent_.string(), "", console, out).end !=
        pellora::agent::InstallOutcome::End::Installed)
      _exit(2);
    const std::string status = ReadFile("/proc/self/status");
    const size_t at = status.find("FDSize:");
    if (at == std::string::npos) _exit(4);
    const size_t room = std::stoul(status.substr(at + 7));
    _exit(room >= pellora::agent::ConfinedTree::FoldersKeptOpen() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the table was not grown; else the child could not check";
}

// Small files go to the writer many at a time: each still lands whole and in
// entry order (a later copy of a name wins), around files larger than one
// hand-over, and a failure in the middle of a hand-over stops everything
// after it. On any number of CPUs the reading thread writes some small
// files and the writer, while it runs low on work, the others whole.
TEST_F(AgentUnpackTest, ManySmallFilesLandWholeAndInOrderAroundLargeOnes) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<TarItem> items = {Dir("Drevik/")};
  std::map<std::string, std::string> expected;
  const std::string big = Noise((3 << 20) + 12345);  // spans several hand-overs
  for (int d = 0; d < 20; ++d) items.push_back(Dir("Drevik/d" + std::to_string(d) + "/"));
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "Drevik/d" + std::to_string(i % 20) + "/f" + std::to_string(i);
    std::string data = i % 500 == 7 ? big.substr(i) : "file " + std::to_string(i) + std::string(i % 97, 'x');
    if (i % 1000 == 3) data.clear();  // empty files too
    items.push_back(File(name, data));
    expected[name] = data;
  }
  items.push_back(File("Drevik/d0/f0", "second copy"));
  expected["Drevik/d0/f0"] = "second copy";
  const std::string package = TarGz(items);
  std::vector<TarItem> failing = {File("s1", "one"), File("s2", "two"), File("missing/dir/file", "f"),
                                  File("s3", "three"), Dir("after/"), File("s4", "four")};
  const std::string failingPackage = TarGz(failing);
  for (int cpus : {0, 2}) {
    SCOPED_TRACE(cpus == 0 ? "all CPUs" : "2 CPUs");
    if (!PinTo(cpus, all)) continue;
    // No fatal check until the pinning is undone, so later tests run on all CPUs.
    fs::remove_all(agent_);
    fs::create_directories(agent_);
    std::string out = Unpack(package);
    EXPECT_TRUE(ok_) << out;
    for (const auto& [name, data] : expected) {
      if (ReadFile(agent_ / name) == data) continue;
      ADD_FAILURE() << "not whole: " << name;
      break;
    }
    ExpectConfined();

    fs::remove_all(agent_);
    fs::create_directories(agent_);
    out = Unpack(failingPackage);
    EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_FALSE(ok_);
    EXPECT_TRUE(out.starts_with("Error creating file: open " + agent_.string() + "/missing: ")) << out;
    EXPECT_TRUE(ListTree(agent_).empty());  // s1 and s2 taken back, nothing after the failure written
    EXPECT_FALSE(fs::exists(agent_ / "after"));
    EXPECT_FALSE(fs::exists(agent_ / "s4"));
    ExpectConfined();
  }
}

// On few CPUs large files are inflated straight into the writer's batches,
// on more they are copied from the inflated blocks: either way every file
// lands whole, and a tar cut inside one says so.
TEST_F(AgentUnpackTest, LargeFilesLandWholeOnAnyNumberOfCpus) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<TarItem> items = {Dir("Drevik/"), Dir("Drevik/bin/")};
  std::map<std::string, std::string> expected;
  const size_t sizes[] = {(3 << 20) + 12345, 100, 1 << 20, (256 << 10) + 1, 7, (5 << 20) - 3, 64 << 10};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "Drevik/bin/f" + std::to_string(i);
    const std::string data = Noise(sizes[i] + i).substr(i);
    items.push_back(File(name, data));
    expected[name] = data;
  }
  const std::string package = TarGz(items);
  std::string cut = Tar(items, false);
  cut.resize(cut.size() - (2 << 20));
  const std::string cutPackage = Gzip(cut);
  for (int cpus : {0, 1, 2}) {
    if (cpus > CPU_COUNT(&all)) continue;
    SCOPED_TRACE(cpus == 0 ? "all CPUs" : std::to_string(cpus) + " CPUs");
    ASSERT_TRUE(PinTo(cpus, all));
    fs::remove_all(agent_);
    fs::create_directories(agent_);
    const std::string out = Unpack(package);
    const bool ok = ok_;
    const std::string cutOut = Unpack(cutPackage);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_TRUE(ok) << out;
    EXPECT_FALSE(ok_);
    EXPECT_EQ(cutOut, "Error writing file: Truncated tar archive\n");
    for (const auto& [name, data] : expected) ASSERT_TRUE(ReadFile(agent_ / name) == data) << name;
    ExpectConfined();
  }
}

TEST_F(AgentUnpackTest, ARunningAgentIsReplacedWhileItKeepsRunning) {
  const fs::path exe = agent_ / "Drevik/bin/Drevik";
  fs::create_directories(exe.parent_path());
  // A real binary is needed, because the kernel refuses writes to the image of a running program
  // with "Text file busy". The argument 30 makes it sleep long enough to outlast the unpacking.
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms(0755));
  std::string path = exe.string();
  char arg0[] = "Drevik", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait until the copy is the running image.
  for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") != exe; ++i) ::usleep(10000);

  // Putting a new file under the name leaves the running process on its old image, so no busy
  // error may appear and the name must yield the new text at once.
  std::string out = Unpack(TarGz({File("Drevik/bin/Drevik", "#!/bin/sh\necho new\n")}));
  EXPECT_TRUE(ok_) << out;
  EXPECT_EQ(out.find("busy"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(exe), "#!/bin/sh\necho new\n");
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running; its process id here would
  // mean that it had ended.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the running agent was disturbed";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace
