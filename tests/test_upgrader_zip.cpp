// The zip reader: central directory order, entry kinds and modes, and the
// files that are no zip archive at all.
#include <gtest/gtest.h>

#include "internal/archive/zip_reader.h"
#include "test_upgrader_support.h"

namespace pellora::archive {
namespace {

using upgrader_test::MakeZip;
using upgrader_test::ReadFile;
using upgrader_test::TempDir;
using upgrader_test::WriteFile;
using upgrader_test::ZipItem;

std::string ReadAll(const ZipArchive& zip, size_t index) {
  Result<ZipEntryReader> reader = zip.OpenEntry(index);
  EXPECT_TRUE(reader.ok()) << reader.error().text();
  if (!reader.ok()) return "";
  std::string data;
  for (;;) {
    auto block = reader->ReadBlock();
    EXPECT_TRUE(block.ok()) << block.error().text();
    if (!block.ok() || !*block) return data;
    data.append((*block)->data(), (*block)->size());
  }
}

TEST(UpgraderZipReader, ListsEntriesInCentralDirectoryOrder) {
  TempDir dir;
  const std::string big(300000, 'x');
  MakeZip(dir / "p.zip",
          {{"a", "first"}, {"b/", "", 040755}, {"b/c", big, 0100755, true}, {"d", "last", 0100600, true}},
          /*reverseDirectory=*/true);
  Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
  ASSERT_TRUE(zip.ok()) << zip.error().text();
  const auto& e = zip->entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "d");
  EXPECT_EQ(e[1].name, "b/c");
  EXPECT_EQ(e[2].name, "b/");
  EXPECT_EQ(e[3].name, "a");
  EXPECT_TRUE(e[2].isDirectory);
  EXPECT_FALSE(e[1].isDirectory);
  EXPECT_EQ(e[0].permissions, 0600u);
  EXPECT_EQ(e[1].permissions, 0755u);
  EXPECT_EQ(ReadAll(*zip, 0), "last");
  EXPECT_EQ(ReadAll(*zip, 1), big);
  EXPECT_EQ(ReadAll(*zip, 3), "first");
}

TEST(UpgraderZipReader, ReadsEntriesWhoseSizesFollowTheData) {
  TempDir dir;
  const std::string big(200000, 'y');
  MakeZip(dir / "p.zip", {{"a", "stored"}, {"b", big, 0100644, true}, {"c", "after"}},
          /*reverseDirectory=*/false, /*streamed=*/true);
  Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
  ASSERT_TRUE(zip.ok()) << zip.error().text();
  ASSERT_EQ(zip->entries().size(), 3u);
  EXPECT_NE(zip->entries()[1].flags & 0x08, 0) << "sizes should be in a data descriptor";
  EXPECT_EQ(ReadAll(*zip, 0), "stored");
  EXPECT_EQ(ReadAll(*zip, 1), big);
  EXPECT_EQ(ReadAll(*zip, 2), "after");
}

TEST(UpgraderZipReader, NeverKeepsSpecialModeBits) {
  TempDir dir;
  MakeZip(dir / "p.zip", {{"s", "x", 0104755}, {"g", "x", 0102711}, {"t", "x", 0101777}});
  Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
  ASSERT_TRUE(zip.ok());
  EXPECT_EQ(zip->entries()[0].permissions, 0755u);
  EXPECT_EQ(zip->entries()[1].permissions, 0711u);
  EXPECT_EQ(zip->entries()[2].permissions, 0777u);
}

TEST(UpgraderZipReader, ReadsPastDataPutInFront) {
  TempDir dir;
  MakeZip(dir / "p.zip", {{"bin/x", "payload"}});
  WriteFile(dir / "s.zip", std::string(1000, '#') + ReadFile(dir / "p.zip"));
  Result<ZipArchive> zip = ZipArchive::Open(dir / "s.zip");
  ASSERT_TRUE(zip.ok()) << zip.error().text();
  EXPECT_EQ(ReadAll(*zip, 0), "payload");
}

TEST(UpgraderZipReader, RefusesWhatIsNoZipArchive) {
  TempDir dir;
  MakeZip(dir / "p.zip", {{"bin/a", std::string(5000, 'a')}, {"bin/b", "b"}});
  const std::string whole = ReadFile(dir / "p.zip");
  const std::pair<const char*, std::string> cases[] = {
      {"html", "<html><body><h1>404 Not Found</h1></body></html>\n"},
      {"empty", ""},
      {"first half", whole.substr(0, whole.size() / 2)},
      {"without its last byte", whole.substr(0, whole.size() - 1)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFile(dir / "bad.zip", bytes);
    Result<ZipArchive> zip = ZipArchive::Open(dir / "bad.zip");
    ASSERT_FALSE(zip.ok());
    EXPECT_NE(zip.error().text().find("zip:"), std::string::npos) << zip.error().text();
  }
  Result<ZipArchive> missing = ZipArchive::Open(dir / "absent.zip");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("No such file"), std::string::npos);
}

TEST(UpgraderZipReader, DamagedDataFailsItsChecksum) {
  TempDir dir;
  MakeZip(dir / "p.zip", {{"bin/a", std::string(4000, 'a')}});
  std::string bytes = ReadFile(dir / "p.zip");
  const size_t at = bytes.find(std::string(100, 'a'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 50] = 'b';
  WriteFile(dir / "p.zip", bytes);
  Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
  ASSERT_TRUE(zip.ok());
  Result<ZipEntryReader> reader = zip->OpenEntry(0);
  ASSERT_TRUE(reader.ok());
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    auto block = reader->ReadBlock();
    if (!block.ok()) failed = true;
    else if (!*block) break;
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace pellora::archive
