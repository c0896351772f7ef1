// Faults of the machine the programs run on, made real: a disk that fills up
// in the middle of a save, an unpacking or a replacement, and a directory
// that turns read-only. Whatever happens, the configuration is never lost,
// no file is left torn, and the failure is reported, never success.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Upgrader/replacement.h"
#include "Upgrader/replacement_status.h"
#include "launcher/agent/package_unpack.h"
#include "test_unpack_package.h"
#include "launcher/config/config_store.h"
#include "launcher/paths/paths.h"
#include "test_faults_sandbox.h"

namespace {

using faults_test::FailingDisk;
using faults_test::Incompressible;
using faults_test::ReadBytes;
using faults_test::SmallDisk;
namespace fs = std::filesystem;

// The disk sizes, free space and payloads below are chosen against each other in 4 KiB pages, the
// unit in which FillLeaving gives space back, so changing one of them can turn a fault case into a
// plain success.
constexpr size_t KiB = 1024;

struct Item {
  std::string name;  // a trailing "/" makes a directory
  std::string data;
};

// A package built with libarchive's writer: "tar.gz" in memory, or "zip".
std::string Pack(const std::vector<Item>& items, bool zip) {
  // Contents go in uncompressed for a zip and gzipped for a tar. An item named "Drevik/" becomes a
  // directory entry with no data, while "Drevik/bin/Drevik" becomes a regular file.
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
    // Options reach only a format that is already set, so this follows the call above. Storing
    // keeps the zip at least as large as its contents.
    archive_write_set_options(a, "zip:compression=store");
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  // This is a hard limit on the finished package: libarchive does not grow the buffer, and a write
  // past its end fails. The largest contents packed here are about 424 KiB.
  std::vector<char> buf(4 * 1024 * 1024);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
  for (const Item& it : items) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    bool dir = !it.name.empty() && it.name.back() == '/';
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0755);
    // The size belongs to the header, so it has to be set before archive_write_header; data beyond
    // it would not be accepted, and the count checked below would come out short.
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(it.data.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    if (!dir) {
      EXPECT_EQ(archive_write_data(a, it.data.data(), it.data.size()), static_cast<la_ssize_t>(it.data.size()));
    }
    archive_entry_free(e);
  }
  // Closing writes out what is still buffered and the archive's trailer, which for a zip is its
  // central directory. `used` holds the full length only after that, so the string is built last.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Every entry below `dir`, relative, sorted.
std::set<std::string> Tree(const std::string& dir) {
  // Directories are listed as well as files, so comparing two trees also reveals a leftover empty
  // directory.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string());
  return out;
}

// Compares file contents without printing megabytes of bytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size() << " were expected"
                                       << (actual.size() == expected.size() ? " (same size, other bytes)" : "");
}

void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  // A failed ASSERT returns from this helper only, and the calling test runs on. ASSERT also
  // requires the function to return void.
  ASSERT_TRUE(faults_test::WriteText(path, data)) << path;
}

// This has to be a macro because GTEST_SKIP returns from the function it stands in, which must be
// the test itself. The optional it declares owns the mount until the test's scope ends, and `var`
// is just a reference into it. It expands to several statements, so it cannot be the body of an
// unbraced if.
#define SMALL_DISK_OR_SKIP(var, bytes)                              \
  std::string why_##var;                                            \
  auto var##_made = SmallDisk::Make(bytes, why_##var);              \
  if (!var##_made) GTEST_SKIP() << "no private tmpfs: " << why_##var; \
  SmallDisk& var = *var##_made

// The tag changes the name and the token, so records with different tags never compare equal. The
// title size sets how much room the saved file needs.
pellora::CustomerInfo Record(const std::string& tag, size_t titleSize) {
  pellora::CustomerInfo r;
  r.Name = "Ann " + tag;
  r.Email = "ann@example.test";
  r.PelloraToken = "tok-" + tag;
  r.WebServer = "h.test";
  r.PathForPellora = "pellora";
  r.Title = std::string(titleSize, 't');
  return r;
}

// --- the configuration file -----------------------------------------------------

struct SaveCase {
  const char* what;
  size_t leave;  // bytes left free before the save
};

class FullDiskSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(FullDiskSave, KeepsTheOldRecordAndReportsTheFailure) {
  SMALL_DISK_OR_SKIP(disk, 256 * KiB);
  // SaveConfig takes no path, so this global has to point at the small disk before the first save.
  pellora::paths::CONF = disk / "conf";
  const pellora::CustomerInfo before = Record("before", 10);
  ASSERT_TRUE(pellora::SaveConfig(before).ok());
  const std::string oldBytes = ReadBytes(pellora::paths::CONF);

  // The disk is filled only after the first save, so a whole old record is there to lose. With 8
  // KiB left, two pages can be written before the 64 KiB title runs out of room; with 0 there is
  // none from the start.
  disk.FillLeaving(GetParam().leave);
  const pellora::CustomerInfo after = Record("after", 64 * KiB);  // needs 16 pages and more
  pellora::Status saved = pellora::SaveConfig(after);
  ASSERT_FALSE(saved.ok()) << "a save on a full disk reported success";
  // The failure may surface when the file is opened or while the JSON is written, so either
  // message is accepted.
  EXPECT_TRUE(saved.error().text().starts_with("error opening config file for writing: ") ||
              saved.error().text().starts_with("error encoding JSON: "))
      << saved.error().text();

  EXPECT_TRUE(SameBytes(ReadBytes(pellora::paths::CONF), oldBytes));
  pellora::LoadedConfig loaded = pellora::LoadConfig(pellora::paths::CONF);
  EXPECT_TRUE(loaded.status.ok()) << loaded.status.text();
  EXPECT_EQ(loaded.record, before);
  // The filler is still on the disk at this point, so it belongs to the expected names; a third
  // name would be a leftover of the failed save.
  EXPECT_EQ(Tree(disk.path()), (std::set<std::string>{".filler", "conf"})) << "a temporary was left behind";

  // With the filler gone the same record must fit, which shows that the failed save left nothing
  // behind that blocks the next one.
  disk.Free();
  ASSERT_TRUE(pellora::SaveConfig(after).ok());
  EXPECT_EQ(pellora::LoadConfig(pellora::paths::CONF).record, after);
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskSave,
                         ::testing::Values(SaveCase{"NoRoomAtAll", 0}, SaveCase{"RoomForPartOfIt", 8 * KiB}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ReadOnlyHome, SaveConfigFailsAndTheRecordStays) {
  SMALL_DISK_OR_SKIP(disk, 256 * KiB);
  pellora::paths::CONF = disk / "conf";
  const pellora::CustomerInfo before = Record("before", 10);
  ASSERT_TRUE(pellora::SaveConfig(before).ok());
  const std::string oldBytes = ReadBytes(pellora::paths::CONF);
  ASSERT_TRUE(disk.MakeReadOnly());

  // This record is as small as the old one and the disk has room, so the read-only mount is what
  // makes the save fail. Hence only the opening error is accepted here.
  pellora::Status saved = pellora::SaveConfig(Record("after", 10));
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().text().starts_with("error opening config file for writing: ")) << saved.error().text();
  EXPECT_TRUE(SameBytes(ReadBytes(pellora::paths::CONF), oldBytes));
  EXPECT_EQ(pellora::LoadConfig(pellora::paths::CONF).record, before);
  ASSERT_TRUE(disk.MakeWritable());
}

// --- the agent package ---------------------------------------------------------

struct UnpackCase {
  const char* what;
  size_t leave;
};

class FullDiskUnpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(FullDiskUnpack, LeavesEveryFileWholeAndReportsTheFailure) {
  SMALL_DISK_OR_SKIP(disk, 1024 * KiB);
  const std::string agentDir = disk / ".drevik";
  // Old and new agent are both 24 KiB, so size cannot tell them apart. The different seeds give
  // them different bytes, which the checks below compare.
  const std::string oldAgent = Incompressible(24 * KiB, 1), oldLib = Incompressible(24 * KiB, 2);
  WriteFile(agentDir + "/Drevik/bin/Drevik", oldAgent);
  WriteFile(agentDir + "/Drevik/bin/lib.so", oldLib);
  WriteFile(agentDir + "/version", "AGENT_VERSION=1\n");
  const std::set<std::string> oldTree = Tree(agentDir);

  const std::string newAgent = Incompressible(24 * KiB, 3), newLib = Incompressible(400 * KiB, 4);
  // The version comes first, as packages list it: it must still not claim
  // the files that did not fit.
  const std::string package = Pack({{"version", "AGENT_VERSION=2\n"}, {"Drevik/", ""}, {"Drevik/bin/", ""},
                                    {"Drevik/bin/Drevik", newAgent}, {"Drevik/bin/lib.so", newLib}},
                                   /*zip=*/false);
  // With 64 KiB left the new 24 KiB agent fits but the 400 KiB library does not, even if the old
  // agent's space is given back. The package itself stays in memory and takes no room on the disk.
  disk.FillLeaving(GetParam().leave);

  std::ostringstream console;
  EXPECT_FALSE(agent_test::UnpackPackage(package.data(), package.size(), agentDir, console));
  const std::string out = console.str();
  EXPECT_TRUE(out.find("Error writing file: ") != std::string::npos ||
              out.find("Error creating file: ") != std::string::npos)
      << out;
  EXPECT_EQ(out.find("Extraction complete"), std::string::npos) << out;

  const std::string agent = ReadBytes(agentDir + "/Drevik/bin/Drevik");
  // Files may be replaced one at a time, so either agent is acceptable as long as it is whole. The
  // library has to be the old one in both cases.
  EXPECT_TRUE(agent == oldAgent || agent == newAgent) << "torn agent program of " << agent.size() << " bytes";
  EXPECT_TRUE(SameBytes(ReadBytes(agentDir + "/Drevik/bin/lib.so"), oldLib)) << "the file the disk could not hold was torn";
  // The recorded version stands only for an agent all of whose files are its own.
  if (agent == oldAgent) EXPECT_EQ(ReadBytes(agentDir + "/version"), "AGENT_VERSION=1\n");
  else EXPECT_FALSE(fs::exists(agentDir + "/version")) << "a partly unpacked agent is recorded as " << ReadBytes(agentDir + "/version");
  std::set<std::string> left = Tree(agentDir);
  // The old tree contains "version", so adding it here makes its removal invisible to this
  // comparison, while any other extra or missing name still shows.
  left.insert("version");  // whether or not it was removed
  EXPECT_EQ(left, oldTree) << "a temporary was left behind";

  disk.Free();
  std::ostringstream again;
  EXPECT_TRUE(agent_test::UnpackPackage(package.data(), package.size(), agentDir, again)) << again.str();
  EXPECT_TRUE(SameBytes(ReadBytes(agentDir + "/Drevik/bin/Drevik"), newAgent));
  EXPECT_TRUE(SameBytes(ReadBytes(agentDir + "/Drevik/bin/lib.so"), newLib));
  EXPECT_EQ(ReadBytes(agentDir + "/version"), "AGENT_VERSION=2\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskUnpack,
                         ::testing::Values(UnpackCase{"NoRoomAtAll", 0}, UnpackCase{"RoomForTheFirstFile", 64 * KiB}),
                         [](const auto& info) { return std::string(info.param.what); });

// --- the Upgrader's replacement ------------------------------------------------------

struct ReplaceCase {
  const char* what;
  size_t leave;
};

class FullDiskReplacement : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(FullDiskReplacement, KeepsBinCompleteAndReportsTheFailure) {
  // Freed of the filler, the disk has to hold the old bin (80 KiB), the package (over 400 KiB), a
  // backup (80 KiB) and the unpacked files (over 400 KiB), roughly 960 KiB together.
  SMALL_DISK_OR_SKIP(disk, 1536 * KiB);
  const std::string app = disk / "app";
  const std::string oldLauncher = Incompressible(64 * KiB, 5), oldLib = Incompressible(16 * KiB, 6);
  WriteFile(app + "/bin/Pellora", oldLauncher);
  WriteFile(app + "/bin/lib.so", oldLib);
  fs::create_directories(app + "/temp");
  const std::string newLauncher = Incompressible(400 * KiB, 7);
  // The package lies on the same disk, so it must be written before the disk is filled; otherwise
  // the test would meet a truncated zip instead of a full disk.
  WriteFile(app + "/bin.zip", Pack({{"bin/", ""}, {"bin/Pellora", newLauncher}, {"bin/lib.so", "new lib"}},
                                   /*zip=*/true));
  disk.FillLeaving(GetParam().leave);

  // As Upgrade does after the download: the backup directory first.
  auto replace = [&] {
    // A failure here ends the attempt before bin is touched. The second run goes through the same
    // steps and has to cope with whatever the first one left in temp.
    pellora::upgrader::UpgradeOutcome prepared = pellora::upgrader::PrepareBackupDir(app + "/temp/bin");
    if (prepared.status != pellora::upgrader::kErrorSuccess) return prepared;
    return pellora::upgrader::ReplaceFromPackage("bin", app + "/bin.zip", app);
  };
  pellora::upgrader::UpgradeOutcome out = replace();
  ASSERT_NE(out.status, pellora::upgrader::kErrorSuccess) << "a replacement on a full disk reported success";
  EXPECT_FALSE(out.err.ok());
  EXPECT_TRUE(SameBytes(ReadBytes(app + "/bin/Pellora"), oldLauncher)) << "bin is not the complete old one";
  EXPECT_TRUE(SameBytes(ReadBytes(app + "/bin/lib.so"), oldLib));
  EXPECT_EQ(Tree(app + "/bin"), (std::set<std::string>{"Pellora", "lib.so"}));

  disk.Free();
  out = replace();
  EXPECT_EQ(out.status, pellora::upgrader::kErrorSuccess) << out.err.text();
  EXPECT_TRUE(SameBytes(ReadBytes(app + "/bin/Pellora"), newLauncher));
}

// 160 KiB has room for the 80 KiB of the old bin, but what then remains cannot take the 400 KiB
// launcher.
INSTANTIATE_TEST_SUITE_P(Faults, FullDiskReplacement,
                         ::testing::Values(ReplaceCase{"NoRoomForTheBackup", 0},
                                           ReplaceCase{"RoomForTheBackupOnly", 160 * KiB}),
                         [](const auto& info) { return std::string(info.param.what); });

// The disk takes the unpacked files into its cache but cannot write them
// out: the flush before the swap reports it, and the old bin stays.
TEST(FailingDiskReplacement, AFailedFlushKeepsTheOldBinAndReportsTheFailure) {
  std::string why;
  std::optional<FailingDisk> made = FailingDisk::Make(why);
  if (!made) GTEST_SKIP() << "no failing disk: " << why;
  FailingDisk& disk = *made;
  const std::string app = disk / "app";
  const std::string oldLauncher = Incompressible(64 * KiB, 8);
  WriteFile(app + "/bin/Pellora", oldLauncher);
  fs::create_directories(app + "/temp");
  WriteFile(app + "/bin.zip", Pack({{"bin/", ""}, {"bin/Pellora", Incompressible(400 * KiB, 9)}}, /*zip=*/true));
  // The backup directory, the old bin and the package must all be in place before FailWrites,
  // which syncs them to the image and then uses up the space behind it. From then on new data can
  // reach the cache but not the image.
  ASSERT_EQ(pellora::upgrader::PrepareBackupDir(app + "/temp/bin").status, pellora::upgrader::kErrorSuccess);
  disk.FailWrites();

  pellora::upgrader::UpgradeOutcome out = pellora::upgrader::ReplaceFromPackage("bin", app + "/bin.zip", app);
  ASSERT_EQ(out.status, pellora::upgrader::kErrorUnzipping) << "a replacement the disk never received reported "
                                                            << out.status;
  // The prefix pins the failure to the flush of the application directory; an error from unpacking
  // a single file would not satisfy it, even with the same status.
  EXPECT_TRUE(out.err.text().starts_with("sync " + app + ": ")) << out.err.text();
  EXPECT_TRUE(SameBytes(ReadBytes(app + "/bin/Pellora"), oldLauncher)) << "bin is not the old one";
  EXPECT_EQ(Tree(app + "/bin"), (std::set<std::string>{"Pellora"}));
}

}  // namespace
