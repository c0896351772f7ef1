// Replacing bin from a package: every status of the replacement with a real
// zip, and after every failure bin exactly as it was.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "Upgrader/backup.h"
#include "internal/files/tree_removal.h"
#include "Upgrader/replacement.h"
#include "internal/deployment/deployment.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::CentralRecordOf;
using upgrader_test::FuseView;
using upgrader_test::GetLe;
using upgrader_test::PutLe;
using upgrader_test::LogView;
using upgrader_test::MakeZip;
using upgrader_test::ModeOf;
using upgrader_test::PathExists;
using upgrader_test::ReadFile;
using upgrader_test::Snapshot;
using upgrader_test::TakeSnapshot;
using upgrader_test::WriteFile;
using upgrader_test::ZipItem;

// Runs Upgrade("bin", ...) against a scratch application directory and checks the returned status,
// the error text, the log and the files left on disk. Installed builds the old bin, a test scripts
// the answer for kUrl in its FakeServer, and Replace runs the update; snapshots and file contents
// then show what changed. LogView is shared by the whole binary and gives out each stretch of log
// once, so a test that needs several looks keeps the result of Since. The two row tables build a
// fresh Installed for each row, so no row sees files of another.
constexpr const char* kUrl = "https://packages.test/bin.zip";

// Leaves a socket file at `path`.
void BindSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the field, not just fit: copy writes no terminator, so the
  // zeroed byte after it has to end the string. The socket used below has a path of 49 characters.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  // Closing the descriptor does not unlink the name, so the socket file stays in the directory.
  close(fd);
}

// An installed application directory with an old bin.
struct Installed : upgrader_test::Workspace {
  Installed() : Workspace(022) {
    mkdir(app_.c_str(), 0755);
    mkdir((app_ + "/bin").c_str(), 0755);
    mkdir((app_ + "/temp").c_str(), 0755);
    WriteFile(app_ + "/bin/Pellora", "#!/bin/sh\necho old\n", 0755);
    WriteFile(app_ + "/bin/lib1.so", "old library", 0755);
    WriteFile(app_ + "/bin/data.txt", "old data", 0600);
    before_ = TakeSnapshot(app_ + "/bin");
  }

  // Builds the zip in dir_, beside the application directory, so it never appears in a snapshot of
  // app_. The bytes are copied into the answer at once, so a second call simply replaces the first
  // package.
  void Serve(const std::vector<ZipItem>& items, long status = 200) {
    MakeZip(dir_ / "made.zip", items);
    server_.answers[kUrl] = {status, ReadFile(dir_ / "made.zip"), ""};
  }
  UpgradeOutcome Replace() { return Upgrade("bin", kUrl, app_, "0.0.0.3", server_.network()); }
  // A missing bin and an empty one both give an empty snapshot, because SnapshotInto passes over a
  // directory it cannot open.
  Snapshot Bin() const { return TakeSnapshot(app_ + "/bin"); }
  // The package file and any temporary of it in the application directory.
  std::vector<std::string> PackageFiles() const {
    std::vector<std::string> names;
    // Walks the whole tree and matches part of the name, so a temporary with a prefix or suffix
    // around bin.zip is found as well.
    for (const auto& [name, what] : TakeSnapshot(app_))
      if (name.find("bin.zip") != std::string::npos) names.push_back(name);
    return names;
  }
  // Nothing of the staging work is left behind.
  void ExpectNoWorkPlaces() const {
    // The backup in temp/bin is deliberately not among these: it is meant to outlive a successful
    // update.
    EXPECT_FALSE(PathExists(app_ + "/temp/bin.staging"));
    EXPECT_FALSE(PathExists(app_ + "/temp/bin.undo"));
    EXPECT_FALSE(PathExists(app_ + "/temp/bin.previous"));
  }

  std::string app_ = dir_ / ".DrevikPellora";
  Snapshot before_;
};

// Installed is a plain struct beside the gtest base so that the table tests can also create one
// per row inside a loop.
class UpgraderReplacement : public testing::Test, public Installed {};

TEST_F(UpgraderReplacement, ReplacesBinWholeAndKeepsAFlatBackup) {
  Serve({{"bin/Pellora", "#!/bin/sh\necho new\n", 0100755}, {"bin/libnew.so", "new", 0100644, true}});
  // Only the output of Replace is captured, because the text is later compared in full and any
  // additional line fails the test.
  testing::internal::CaptureStdout();
  UpgradeOutcome r = Replace();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_TRUE(r.err.ok());
  // lib1.so and data.txt are gone, so bin is swapped and not merged. libnew.so was packed as 0644
  // and arrives as 0755: the mode in the package does not decide the mode in bin.
  EXPECT_EQ(Bin(), (Snapshot{{"Pellora", "file 0755 #!/bin/sh\necho new\n"}, {"libnew.so", "file 0755 new"}}));
  // Every old entry is in the backup, lib1.so included.
  EXPECT_EQ(ReadFile(app_ + "/temp/bin/Pellora"), "#!/bin/sh\necho old\n");
  EXPECT_EQ(ReadFile(app_ + "/temp/bin/lib1.so"), "old library");
  EXPECT_EQ(ReadFile(app_ + "/temp/bin/data.txt"), "old data");
  ExpectNoWorkPlaces();
  EXPECT_EQ(out, std::string("Downloading file from URL: ") + kUrl + " " + app_ + "/bin.zip\n<nil>----\n");
  const std::string log = LogView::Get().Since();
  for (const char* line : {"Removing old or half-Downloaded file", "Temp folder has been created",
                           "Files have been replaced successfully"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(UpgraderReplacement, BackupKeepsTheOldFilesWholeThroughTheReplacementAndARevert) {
  std::string program(300 * 1024, '\0');
  for (size_t i = 0; i < program.size(); ++i) program[i] = char(i * 7919 % 251);
  WriteFile(app_ + "/bin/Pellora", program, 0755);
  before_ = Bin();
  // The new files carry the old names and sizes: written in place, they
  // would have gone into the backup too.
  Serve({{"bin/Pellora", std::string(program.size(), 'n'), 0100755},
         {"bin/lib1.so", "new library", 0100644},
         {"bin/data.txt", "new data", 0100600}});
  ASSERT_EQ(Replace().status, kErrorSuccess);
  EXPECT_EQ(ReadFile(app_ + "/bin/Pellora"), std::string(program.size(), 'n'));
  EXPECT_EQ(TakeSnapshot(app_ + "/temp/bin"), before_);

  // The revert restores the old files byte for byte, executable, and leaves
  // the backup as it was.
  ASSERT_TRUE(files::RemoveTree(app_ + "/bin").ok());
  ASSERT_EQ(mkdir((app_ + "/bin").c_str(), 0755), 0);
  ASSERT_TRUE(DownloadUnzipFallback(app_ + "/bin", app_ + "/temp/bin", "bin").ok());
  EXPECT_EQ(Bin(), (Snapshot{{"Pellora", "file 0755 " + program},
                             {"data.txt", "file 0755 old data"},
                             {"lib1.so", "file 0755 old library"}}));
  EXPECT_EQ(TakeSnapshot(app_ + "/temp/bin"), before_);
}

TEST_F(UpgraderReplacement, SecondReplacementEmptiesTheBackupFirst) {
  mkdir((app_ + "/temp/bin").c_str(), 0755);
  WriteFile(app_ + "/temp/bin/stale", "from an earlier run");
  Serve({{"bin/Pellora", "new"}});
  ASSERT_EQ(Replace().status, kErrorSuccess);
  EXPECT_FALSE(PathExists(app_ + "/temp/bin/stale"));
  EXPECT_NE(LogView::Get().Since().find("Removing old contents"), std::string::npos);
}

// One way to fail. arrange runs on a fresh Installed and has to retake before_ if it changes bin;
// errorPart and logPart are substrings, and a null logPart skips the search in the log.
struct FailureRow {
  const char* what;
  std::function<void(Installed&)> arrange;
  const char* status;
  const char* errorPart;
  const char* logPart;
};

TEST_F(UpgraderReplacement, EveryFailureLeavesBinAsItWas) {
  MakeZip(dir_ / "good.zip", {{"bin/Pellora", std::string(20000, 'n'), 0100755}, {"bin/other", "o"}});
  const std::string good = ReadFile(dir_ / "good.zip");
  std::string damaged = good;
  damaged[damaged.find(std::string(100, 'n')) + 10] = 'X';
  // bin/other's central record points at bin/Pellora's local header.
  std::string misdirected = good;
  PutLe(misdirected, CentralRecordOf(misdirected, "bin/other") + upgrader_test::kCentralLocalOffset, 4,
        GetLe(misdirected, CentralRecordOf(misdirected, "bin/Pellora") + upgrader_test::kCentralLocalOffset, 4));
  const std::string html = "<html><body>404 Not Found</body></html>";

  const FailureRow rows[] = {
      {"error page with status 404",
       [&](Installed& t) { t.server_.answers[kUrl] = {404, html, ""}; }, kErrorUnknown,
       "HTTP status 404", nullptr},
      {"transfer broken off",
       [&](Installed& t) { t.server_.answers[kUrl] = {200, good.substr(0, 100), "connection reset"}; },
       kErrorUnknown, "connection reset", nullptr},
      {"error page with status 200",
       [&](Installed& t) { t.server_.answers[kUrl] = {200, html, ""}; }, kErrorOpeningZip,
       "not a valid zip file", "Error reading zip: "},
      {"truncated package",
       [&](Installed& t) { t.server_.answers[kUrl] = {200, good.substr(0, good.size() - 30), ""}; },
       kErrorOpeningZip, "zip:", "Error reading zip: "},
      {"damaged entry data",
       [&](Installed& t) { t.server_.answers[kUrl] = {200, damaged, ""}; }, kErrorUnzipping, "CRC",
       "Reverting Changes"},
      {"central directory that disagrees with a local header",
       [&](Installed& t) { t.server_.answers[kUrl] = {200, misdirected, ""}; }, kErrorUnzipping, "central directory",
       "Reverting Changes"},
      {"entry that cannot be written",
       [&](Installed& t) { t.Serve({{"bin/Pellora", "new"}, {"bin/Pellora/x", "under a file"}}); },
       kErrorUnzipping, "Not a directory", "Reverting Changes"},
      {"bin holding a folder, damaged package",
       [&](Installed& t) {
         WriteFile(t.app_ + "/bin/a1.so", "before plugins");
         mkdir((t.app_ + "/bin/plugins").c_str(), 0755);
         WriteFile(t.app_ + "/bin/plugins/p.so", "plugin", 0755);
         mkdir((t.app_ + "/bin/plugins/deeper").c_str(), 0700);
         WriteFile(t.app_ + "/bin/plugins/deeper/d.so", "deeper plugin");
         t.before_ = t.Bin();
         t.server_.answers[kUrl] = {200, damaged, ""};
       },
       kErrorUnzipping, "CRC", "Reverting Changes"},
      {"bin holding a socket, which cannot be copied",
       [&](Installed& t) {
         BindSocket(t.app_ + "/bin/sock");
         t.before_ = t.Bin();
         t.Serve({{"bin/Pellora", "new"}});
       },
       kErrorCreatingBackup, "No such device or address", "Error while copying files"},
      {"temp that is a file",
       [&](Installed& t) {
         rmdir((t.app_ + "/temp").c_str());
         WriteFile(t.app_ + "/temp", "");
         t.Serve({{"bin/Pellora", "new"}});
       },
       kErrorCheckingTemp, "Not a directory", "Error checking if folder is present: "},
      {"temp missing, download failed too",
       [&](Installed& t) {
         rmdir((t.app_ + "/temp").c_str());
         t.server_.answers[kUrl] = {404, html, ""};
       },
       kErrorCreatingTempdir, "No such file", "Error creating temp directory folder: "},
      {"package file outside bin that cannot replace a directory",
       [&](Installed& t) {
         mkdir((t.app_ + "/share").c_str(), 0755);
         t.Serve({{"bin/Pellora", "new"}, {"aaa", "new top file"}, {"share", "a file for a directory"}});
       },
       kErrorUnzipping, "Is a directory", "Reverting Changes"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    Installed t;
    row.arrange(t);
    testing::internal::CaptureStdout();
    UpgradeOutcome r = t.Replace();
    (void)testing::internal::GetCapturedStdout();
    const std::string log = LogView::Get().Since();
    EXPECT_EQ(r.status, row.status);
    ASSERT_FALSE(r.err.ok());
    EXPECT_NE(r.err.text().find(row.errorPart), std::string::npos) << r.err.text();
    if (row.logPart != nullptr) {
      EXPECT_NE(log.find(row.logPart), std::string::npos) << log;
    }
    if (r.status == std::string(kErrorOpeningZip) || r.status == std::string(kErrorUnzipping)) {
      // A package that cannot be unpacked always reads the same in the log.
      EXPECT_NE(log.find("\tError while unzipping file: "), std::string::npos) << log;
      EXPECT_TRUE(RE2::PartialMatch(log, "\tWARN\t[^\t\n]*\tReverting Changes\n")) << log;
    }
    EXPECT_EQ(t.Bin(), t.before_);
    EXPECT_FALSE(PathExists(t.app_ + "/aaa"));
    t.ExpectNoWorkPlaces();
    // A failed download leaves nothing of itself, not even a temporary.
    if (std::string(row.status) == kErrorUnknown) {
      EXPECT_EQ(t.PackageFiles(), std::vector<std::string>{});
    }
  }
}

TEST_F(UpgraderReplacement, LinksPlantedAtThePackageNameAreNotWrittenThrough) {
  // Both victims live outside the application directory, where the update has no reason to write.
  WriteFile(dir_ / "victim", "victim");
  WriteFile(dir_ / "hard-victim", "hard victim");
  Serve({{"bin/Pellora", "new"}});
  const struct {
    const char* what;
    std::function<int()> plant;
    std::string victim, contents;
  } rows[] = {
      {"symbolic link", [&] { return symlink((dir_ / "victim").c_str(), (app_ + "/bin.zip").c_str()); },
       dir_ / "victim", "victim"},
      {"hard link", [&] { return link((dir_ / "hard-victim").c_str(), (app_ + "/bin.zip").c_str()); },
       dir_ / "hard-victim", "hard victim"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The name must be free before planting, as symlink and link fail on an existing one. On the
    // first pass there may be nothing to remove, so the result is ignored.
    unlink((app_ + "/bin.zip").c_str());
    ASSERT_EQ(row.plant(), 0);
    testing::internal::CaptureStdout();
    UpgradeOutcome r = Replace();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, kErrorSuccess) << r.err.text();
    // Opening bin.zip for writing in place would follow the symbolic link, or write to the inode
    // shared with the hard link, and either would change this file.
    EXPECT_EQ(ReadFile(row.victim), row.contents);
    EXPECT_EQ(ReadFile(app_ + "/bin/Pellora"), "new");
  }
}

TEST_F(UpgraderReplacement, BinThatCannotBeMovedIsReportedAsRemovalFailure) {
  // The immutable attribute needs both privilege and a file system that supports it, hence the
  // skip when chattr fails.
  if (std::system(("chattr +i '" + app_ + "/bin' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system cannot make bin immutable";
  Serve({{"bin/Pellora", "new"}});
  // No assertion may return between this call and the chattr that clears the attribute, or TempDir
  // could not remove bin.
  UpgradeOutcome r = Replace();
  (void)std::system(("chattr -i '" + app_ + "/bin'").c_str());
  // An immutable directory can still be read, so copying the old files is not what fails here;
  // moving bin is.
  EXPECT_EQ(r.status, kErrorRemovingFiles);
  EXPECT_NE(LogView::Get().Since().find("Error removing file: "), std::string::npos);
  EXPECT_EQ(Bin(), before_);
  ExpectNoWorkPlaces();
}

TEST_F(UpgraderReplacement, PackageEntriesBesideBinLandInTheApplicationDirectory) {
  // Without the bin/ prefix the files go beside bin, which ends up empty; a
  // properties file of the package replaces the installed one, not through
  // a link; names the update itself uses are left alone.
  WriteFile(dir_ / "elsewhere", "not to be written");
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (app_ + "/version").c_str()), 0);
  WriteFile(app_ + "/update.lock", "");
  Serve({{"Pellora", "beside bin"},
         {"version", "[version]\nPELLORA_VERSION=2.0\n"},
         {"temp/bin/Pellora", "into the backup"},
         {"update.lock", "replaced lock"}});
  UpgradeOutcome r = Replace();
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_TRUE(Bin().empty());
  EXPECT_EQ(ReadFile(app_ + "/Pellora"), "beside bin");
  EXPECT_EQ(ReadFile(app_ + "/version"), "[version]\nPELLORA_VERSION=2.0\n");
  // ReadFile follows links, so the check on version would also pass if the text had gone through
  // the link. Only the untouched target shows that the link itself was replaced.
  EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "not to be written");
  // The backup holds the program from before the update, not the text the package carries for the
  // same path.
  EXPECT_EQ(ReadFile(app_ + "/temp/bin/Pellora"), "#!/bin/sh\necho old\n");
  EXPECT_EQ(ReadFile(app_ + "/update.lock"), "");
  ExpectNoWorkPlaces();
}

TEST_F(UpgraderReplacement, PackageEntriesNeverReplaceTheLogsOrTheConfiguration) {
  mkdir((app_ + "/Logs").c_str(), 0755);
  WriteFile(app_ + "/Logs/upgrader.log", "the run's log");
  WriteFile(app_ + "/conf", "sealed record", 0600);
  Serve({{"bin/Pellora", "new"},
         {"Logs/upgrader.log", "a package's log"},
         {"Logs/support.log", "a package's log"},
         {"conf", "a package's record"},
         {"conf.bad", "a package's record"},
         {"./Logs/", "", 040755},
         {"config", "an ordinary file"}});
  UpgradeOutcome r = Replace();
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_EQ(ReadFile(app_ + "/bin/Pellora"), "new");
  EXPECT_EQ(ReadFile(app_ + "/config"), "an ordinary file");
  EXPECT_EQ(TakeSnapshot(app_ + "/Logs"), (Snapshot{{"upgrader.log", "file 0644 the run's log"}}));
  EXPECT_EQ(ReadFile(app_ + "/conf"), "sealed record");
  EXPECT_FALSE(PathExists(app_ + "/conf.bad"));
  const std::string log = LogView::Get().Since();
  for (const char* line : {"WARN\t[^\n]*Skipping package entry Logs/upgrader.log: the name is reserved for the logs\n",
                           "WARN\t[^\n]*Skipping package entry Logs/support.log: the name is reserved for the logs\n",
                           "WARN\t[^\n]*Skipping package entry ./Logs/: the name is reserved for the logs\n",
                           "WARN\t[^\n]*Skipping package entry conf: the name is reserved for the configuration\n",
                           "WARN\t[^\n]*Skipping package entry conf.bad: the name is reserved for the configuration\n"})
    EXPECT_TRUE(RE2::PartialMatch(log, line)) << line << "\n" << log;
  EXPECT_EQ(log.find("Skipping package entry config"), std::string::npos) << log;
  ExpectNoWorkPlaces();
}

TEST_F(UpgraderReplacement, FailedMergePutsBackReplacedFilesOutsideBin) {
  WriteFile(app_ + "/version", "old version");
  mkdir((app_ + "/zz").c_str(), 0755);
  // version is listed ahead of zz, whose place is taken by a directory, so version may already be
  // replaced when the merge stops.
  Serve({{"bin/Pellora", "new"}, {"version", "new version"}, {"zz", "a file for a directory"}});
  UpgradeOutcome r = Replace();
  EXPECT_EQ(r.status, kErrorUnzipping);
  EXPECT_EQ(ReadFile(app_ + "/version"), "old version");
  EXPECT_EQ(Bin(), before_);
  ExpectNoWorkPlaces();
}

TEST_F(UpgraderReplacement, RunningProgramFileIsNeverWrittenOver) {
  // The Upgrader replaces its own directory while it runs from it: the old
  // file must stay intact for the running process.
  const int held = open((app_ + "/bin/Pellora").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  Serve({{"bin/Pellora", "#!/bin/sh\necho new\n", 0100755}});
  ASSERT_EQ(Replace().status, kErrorSuccess);
  char buffer[64] = {};
  const ssize_t n = pread(held, buffer, sizeof buffer - 1, 0);
  close(held);
  // A failed pread returns -1, which would turn into a huge length, so it counts as zero. Old and
  // new scripts are both 19 bytes long, so only the contents tell them apart.
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "#!/bin/sh\necho old\n");
  EXPECT_EQ(ReadFile(app_ + "/bin/Pellora"), "#!/bin/sh\necho new\n");
}

TEST_F(UpgraderReplacement, OnlyAStagedProgramWithThisBuildsKeyIsSwappedIn) {
  // The key is read from the bytes as they are written, so a package that
  // changed since an earlier look cannot slip another key's program in.
  const auto program = [](std::string_view keyId) {
    return "launcher" + std::string(1, '\0') + std::string(deployment::kKeyIdTag) + std::string(keyId);
  };
  UnzipOptions options;
  options.folder = "bin";
  options.keyedProgram = "bin/Pellora";
  struct Case {
    const char* what;
    std::string program;
    const char* status;
  };
  for (const Case& c : {Case{"another key", program(std::string(64, 'e')), kErrorKeyMismatch},
                        Case{"no key", "launcher", kErrorKeyMismatch},
                        Case{"this build's key", program(deployment::KeyId()), kErrorSuccess}}) {
    SCOPED_TRACE(c.what);
    MakeZip(dir_ / "bin.zip", {{"bin/Pellora", c.program}});
    const Snapshot before = Bin();
    ASSERT_EQ(PrepareBackupDir(app_ + "/temp/bin").status, kErrorSuccess);
    UpgradeOutcome r = ReplaceFromPackage("bin", dir_ / "bin.zip", app_, options);
    EXPECT_EQ(r.status, c.status) << r.err.text();
    if (c.status == kErrorSuccess) EXPECT_EQ(ReadFile(app_ + "/bin/Pellora"), c.program);
    else EXPECT_EQ(Bin(), before);
    ExpectNoWorkPlaces();
  }
}

TEST_F(UpgraderReplacement, MissingBinIsCreatedFromThePackage) {
  ASSERT_EQ(files::RemoveTree(app_ + "/bin").ok(), true);
  Serve({{"bin/Pellora", "new"}});
  UpgradeOutcome r = Replace();
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_EQ(ReadFile(app_ + "/bin/Pellora"), "new");
}

TEST_F(UpgraderReplacement, FolderInsideBinDoesNotBlockLaterUpdates) {
  Serve({{"bin/Pellora", "first", 0100755}, {"bin/sub/", "", 040755}, {"bin/sub/file", "in a folder"}});
  ASSERT_EQ(Replace().status, kErrorSuccess);
  const Snapshot first = Bin();
  // Makes sure the folder really was installed; otherwise the second update would have no folder
  // to deal with.
  ASSERT_EQ(first.count("sub/file"), 1u);

  Serve({{"bin/Pellora", "second", 0100755}});
  UpgradeOutcome r = Replace();
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  // sub is absent from the second package and so disappears from bin.
  EXPECT_EQ(Bin(), (Snapshot{{"Pellora", "file 0755 second"}}));
  // Plain files stay flat in the backup; the folder keeps its tree.
  EXPECT_EQ(ReadFile(app_ + "/temp/bin/Pellora"), "first");
  EXPECT_EQ(ReadFile(app_ + "/temp/bin/sub/file"), "in a folder");
  ExpectNoWorkPlaces();
}

// arrange runs once app_ is mounted, package is served afterwards, and check looks at the result
// through the mount.
struct FuseRow {
  const char* what;
  std::function<void(Installed&)> arrange;
  std::vector<ZipItem> package;
  const char* status;
  std::function<void(Installed&)> check;
};

TEST(UpgraderReplacementOnFuse, EveryReplacementAppliesWithoutRenameFlags) {
  const FuseRow rows[] = {
      {"a new folder outside bin", [](Installed&) {},
       {{"bin/Pellora", "new", 0100755}, {"Resource/extra.html", "<p>extra</p>"}}, kErrorSuccess,
       [](Installed& t) {
         EXPECT_EQ(t.Bin(), (Snapshot{{"Pellora", "file 0755 new"}}));
         EXPECT_EQ(ReadFile(t.app_ + "/Resource/extra.html"), "<p>extra</p>");
       }},
      {"new and replaced files in a folder outside bin",
       [](Installed& t) { WriteFile(t.app_ + "/Resource/old.html", "old page"); },
       {{"bin/Pellora", "new", 0100755},
        {"Resource/extra.html", "<p>extra</p>"},
        {"Resource/old.html", "new page"},
        {"version", "[version]\nPELLORA_VERSION=2.0\n"}},
       kErrorSuccess,
       [](Installed& t) {
         EXPECT_EQ(ReadFile(t.app_ + "/Resource/extra.html"), "<p>extra</p>");
         EXPECT_EQ(ReadFile(t.app_ + "/Resource/old.html"), "new page");
         EXPECT_EQ(ReadFile(t.app_ + "/version"), "[version]\nPELLORA_VERSION=2.0\n");
       }},
      {"bin missing", [](Installed& t) { ASSERT_TRUE(files::RemoveTree(t.app_ + "/bin").ok()); },
       {{"bin/Pellora", "new", 0100755}, {"extra.txt", "beside bin"}}, kErrorSuccess,
       [](Installed& t) {
         EXPECT_EQ(t.Bin(), (Snapshot{{"Pellora", "file 0755 new"}}));
         EXPECT_EQ(ReadFile(t.app_ + "/extra.txt"), "beside bin");
       }},
      {"a merge that fails is undone",
       [](Installed& t) {
         WriteFile(t.app_ + "/version", "old version");
         mkdir((t.app_ + "/zz").c_str(), 0755);
       },
       {{"bin/Pellora", "new", 0100755},
        {"Resource/extra.html", "<p>extra</p>"},
        {"aaa", "new top file"},
        {"version", "new version"},
        {"zz", "a file for a directory"}},
       kErrorUnzipping,
       [](Installed& t) {
         EXPECT_EQ(t.Bin(), t.before_);
         EXPECT_FALSE(PathExists(t.app_ + "/Resource"));
         EXPECT_FALSE(PathExists(t.app_ + "/aaa"));
         EXPECT_EQ(ReadFile(t.app_ + "/version"), "old version");
       }},
  };
  for (const FuseRow& row : rows) {
    SCOPED_TRACE(row.what);
    Installed t;
    const std::string real = t.dir_ / "real";
    ASSERT_EQ(rename(t.app_.c_str(), real.c_str()), 0);
    ASSERT_EQ(mkdir(t.app_.c_str(), 0755), 0);
    FuseView view(real, t.app_);
    if (!view.skip().empty()) GTEST_SKIP() << view.skip();
    ASSERT_TRUE(view.mounted()) << "bindfs could not mount the directory (scripts/setup-deps installs it)";
    // The mount must refuse the flags, or this proves nothing.
    WriteFile(t.app_ + "/probe", "");
    ASSERT_NE(renameat2(AT_FDCWD, (t.app_ + "/probe").c_str(), AT_FDCWD, (t.app_ + "/probe2").c_str(),
                        RENAME_NOREPLACE),
              0);
    ASSERT_EQ(errno, EINVAL);
    unlink((t.app_ + "/probe").c_str());

    row.arrange(t);
    t.before_ = t.Bin();
    t.Serve(row.package);
    testing::internal::CaptureStdout();
    UpgradeOutcome r = t.Replace();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, row.status) << r.err.text();
    row.check(t);
    t.ExpectNoWorkPlaces();
  }
}

}  // namespace
}  // namespace pellora::upgrader
