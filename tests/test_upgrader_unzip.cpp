// Unpacking a package: the order of the central directory, where entries may
// land, which packages are refused, links in the way and the modes files get.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "Upgrader/unzip.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::LogView;
using upgrader_test::MakeZip;
using upgrader_test::ModeOf;
using upgrader_test::PathExists;
using upgrader_test::ReadFile;
using upgrader_test::TakeSnapshot;
using upgrader_test::WriteFile;
using upgrader_test::ZipItem;

class UpgraderUnzip : public testing::Test, public upgrader_test::Workspace {
 protected:
  UpgraderUnzip() : Workspace(022) {}
  void SetUp() override {
    mkdir((dir_ / "app").c_str(), 0755);
    mkdir((dir_ / "outside").c_str(), 0755);
  }
  std::string app() const { return dir_ / "app"; }
};

TEST_F(UpgraderUnzip, FollowsTheCentralDirectoryOrder) {
  // Local headers: a, bin/, bin/x, b; the directory lists them in reverse.
  MakeZip(dir_ / "p.zip", {{"a", "a"}, {"bin/", "", 040755}, {"bin/x", "x"}, {"b", "b"}},
          /*reverseDirectory=*/true);
  UnzipResult r = Unzip(dir_ / "p.zip", app());
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_EQ(r.names, (std::vector<std::string>{app() + "/b", app() + "/bin/x", app() + "/bin", app() + "/a"}));
  EXPECT_EQ(ReadFile(app() + "/a"), "a");
  EXPECT_EQ(ReadFile(app() + "/bin/x"), "x");
}

TEST_F(UpgraderUnzip, APackageThatClaimsOneNameTwiceOrTooMuchWritesNothing) {
  // Refused from the central directory alone: no entry is written, the
  // allowed ones before the fault included.
  const std::string big(600 * 1024, '\0');
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    UnzipOptions options;
    const char* refusal;  // nullptr: unpacked
  };
  const UnzipOptions any;
  UnzipOptions binOnly;
  binOnly.folder = "bin";
  UnzipOptions capped;
  capped.maxBytes = 1 << 20;
  const std::vector<Case> cases = {
      {"one name twice", {{"bin/x", "1"}, {"bin/x", "2"}}, any, "package entries name bin/x more than once"},
      {"a dot part", {{"bin/x", "1"}, {"./bin/x", "2"}}, any, "package entries name bin/x more than once"},
      {"a double slash", {{"bin/x", "1"}, {"bin//x", "2"}}, any, "package entries name bin/x more than once"},
      {"a leading slash", {{"bin/x", "1"}, {"/bin/x", "2"}}, any, "package entries name bin/x more than once"},
      {"a climb back", {{"bin/x", "1"}, {"bin/y/../x", "2"}}, any, "package entries name bin/x more than once"},
      {"a file and a directory", {{"d/", "", 040755}, {"d", "2"}}, any, "package entries name d more than once"},
      {"a directory twice", {{"bin/", "", 040755}, {"./bin/", "", 040755}, {"bin/x", "1"}}, any, nullptr},
      {"another folder", {{"bin/x", "1"}, {"upgrader/Upgrader", "2"}}, binOnly,
       "package entry upgrader/Upgrader lies outside bin and version"},
      {"a file beside the folder", {{"bin/x", "1"}, {"config", "2"}}, binOnly,
       "package entry config lies outside bin and version"},
      {"the folder as a file", {{"bin", "1"}}, binOnly, "package entry bin lies outside bin and version"},
      {"a name that only starts like the folder", {{"binary/x", "1"}}, binOnly,
       "package entry binary/x lies outside bin and version"},
      {"the folder and the properties file", {{"bin/", "", 040755}, {"bin/x", "1"}, {"version", "2"}}, binOnly,
       nullptr},
      {"one file past the cap", {{"bin/x", "1"}, {"bin/zeros", big + big, 0100644, true}}, capped,
       "package unpacks to more than 1048576 bytes"},
      {"files that add up past it", {{"bin/a", big, 0100644, true}, {"bin/b", big, 0100644, true}}, capped,
       "package unpacks to more than 1048576 bytes"},
      {"files up to the cap", {{"bin/a", big, 0100644, true}, {"bin/b", std::string((1 << 20) - big.size(), 'b')}},
       capped, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogView::Get().Mark();
    const std::string root = dir_ / "unpacked";
    MakeZip(dir_ / "p.zip", c.items);
    Result<archive::ZipArchive> zip = archive::ZipArchive::Open(dir_ / "p.zip");
    ASSERT_TRUE(zip.ok());
    UnzipResult r = Unzip(*zip, root, c.options);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, kErrorSuccess) << r.err.text();
    } else {
      EXPECT_EQ(r.status, kErrorUnzipping);
      EXPECT_EQ(r.err.text(), c.refusal);
      EXPECT_TRUE(TakeSnapshot(root).empty());
      EXPECT_NE(LogView::Get().Since().find(std::string("Package refused: ") + c.refusal), std::string::npos);
    }
    std::filesystem::remove_all(root);
  }
}

TEST_F(UpgraderUnzip, KeepsEveryEntryInsideTheDestination) {
  MakeZip(dir_ / "p.zip", {{"../escape", "no"},
                           {"bin/../../escape2", "no"},
                           {"bin/../inside", "yes"},
                           {"/rooted/file", "yes"},
                           {"bin//./deep///file", "yes"},
                           {"..", ""},
                           {"bin/ok", "yes"}});
  UnzipResult r = Unzip(dir_ / "p.zip", app());
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_EQ(r.names, (std::vector<std::string>{app() + "/inside", app() + "/rooted/file",
                                               app() + "/bin/deep/file", app() + "/bin/ok"}));
  EXPECT_EQ(ReadFile(app() + "/inside"), "yes");
  EXPECT_EQ(ReadFile(app() + "/rooted/file"), "yes");
  EXPECT_EQ(ReadFile(app() + "/bin/deep/file"), "yes");
  EXPECT_FALSE(PathExists(dir_ / "escape"));
  EXPECT_FALSE(PathExists(dir_ / "escape2"));
  EXPECT_TRUE(TakeSnapshot(dir_ / "outside").empty());
}

TEST_F(UpgraderUnzip, NeverWritesThroughASymbolicLink) {
  // A link where a directory belongs stops the unpacking; a link where a file
  // belongs is replaced by the file, its target untouched.
  WriteFile(dir_ / "outside/target", "precious");
  ASSERT_EQ(symlink((dir_ / "outside/target").c_str(), (app() + "/version").c_str()), 0);
  MakeZip(dir_ / "file.zip", {{"version", "new"}});
  UnzipResult r = Unzip(dir_ / "file.zip", app());
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_EQ(ReadFile(dir_ / "outside/target"), "precious");
  EXPECT_EQ(ReadFile(app() + "/version"), "new");
  struct stat st {};
  ASSERT_EQ(lstat((app() + "/version").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (app() + "/bin").c_str()), 0);
  MakeZip(dir_ / "dir.zip", {{"bin/Pellora", "evil"}});
  LogView::Get().Mark();
  r = Unzip(dir_ / "dir.zip", app());
  EXPECT_EQ(r.status, kErrorUnzipping);
  EXPECT_NE(r.err.text().find("symbolic link"), std::string::npos) << r.err.text();
  EXPECT_EQ(TakeSnapshot(dir_ / "outside").size(), 1u);
  EXPECT_NE(LogView::Get().Since().find("Error making Dir " + app() + "/bin: "), std::string::npos);
}

TEST_F(UpgraderUnzip, FilesGetEntryBitsPlusExecuteLessTheMaskAndNoSpecialBits) {
  MakeZip(dir_ / "p.zip", {{"bin/plain", "a", 0100644},
                           {"bin/private", "b", 0100600},
                           {"bin/setuid", "c", 0104755},
                           {"bin/setgid", "d", 0102775},
                           {"bin/sticky", "e", 0101777}});
  UnzipResult r = Unzip(dir_ / "p.zip", app());
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  EXPECT_EQ(ModeOf(app() + "/bin/plain"), 0755u);
  EXPECT_EQ(ModeOf(app() + "/bin/private"), 0711u);
  EXPECT_EQ(ModeOf(app() + "/bin/setuid"), 0755u);
  EXPECT_EQ(ModeOf(app() + "/bin/setgid"), 0755u);
  EXPECT_EQ(ModeOf(app() + "/bin/sticky"), 0755u);
  EXPECT_EQ(ModeOf(app() + "/bin"), 0755u);
}

TEST_F(UpgraderUnzip, AnEntryThatCannotBeWrittenStopsWithItsStatus) {
  MakeZip(dir_ / "p.zip", {{"bin/x", "file"}, {"bin/x/y", "under a file"}, {"bin/z", "never"}});
  UnzipResult r = Unzip(dir_ / "p.zip", app());
  EXPECT_EQ(r.status, kErrorUnzipping);
  EXPECT_FALSE(r.err.ok());
  EXPECT_EQ(ReadFile(app() + "/bin/x"), "file");
  EXPECT_FALSE(PathExists(app() + "/bin/z"));
  EXPECT_NE(LogView::Get().Since().find("Error making Dir " + app() + "/bin/x: "), std::string::npos);

  mkdir((app() + "/d").c_str(), 0755);
  MakeZip(dir_ / "q.zip", {{"d", "a file where a directory is"}});
  r = Unzip(dir_ / "q.zip", app());
  EXPECT_EQ(r.status, kErrorUnzipping);
  EXPECT_NE(LogView::Get().Since().find("Error opening file " + app() + "/d: "), std::string::npos);
}

TEST_F(UpgraderUnzip, EntriesHoppingBetweenManyFoldersLandAtTheirNames) {
  // More folders than stay open at once, each entered again and again, at
  // two depths.
  std::vector<ZipItem> items;
  auto name = [](int round, int folder) {
    return "p" + std::to_string(folder) + "/g" + std::to_string(round % 2) + "/f" + std::to_string(round);
  };
  for (int round = 0; round < 3; ++round)
    for (int folder = 0; folder < 300; ++folder) items.push_back({name(round, folder), name(round, folder)});
  items.push_back({"p7/top", "beside the groups"});
  MakeZip(dir_ / "p.zip", items);
  UnzipResult r = Unzip(dir_ / "p.zip", app());
  ASSERT_EQ(r.status, kErrorSuccess) << r.err.text();
  upgrader_test::Snapshot expected;
  for (const ZipItem& item : items) expected[item.name] = "file 0755 " + item.data;
  upgrader_test::Snapshot files;
  for (const auto& [path, what] : TakeSnapshot(app()))
    if (what.rfind("file ", 0) == 0) files[path] = what;
  EXPECT_EQ(files, expected);
}

TEST_F(UpgraderUnzip, NoZipArchiveIsReportedAsOpeningFailure) {
  WriteFile(dir_ / "p.zip", "<html>Not Found</html>");
  UnzipResult r = Unzip(dir_ / "p.zip", app());
  EXPECT_EQ(r.status, kErrorOpeningZip);
  EXPECT_TRUE(r.names.empty());
  EXPECT_NE(LogView::Get().Since().find("Error reading zip: zip: not a valid zip file"), std::string::npos);
}

}  // namespace
}  // namespace pellora::upgrader
