// The zip reader: central directory order, entry kinds and modes, and the
// files that are no zip archive at all.
#include <gtest/gtest.h>

#include <functional>

#include "internal/archive/zip_reader.h"
#include "test_upgrader_support.h"

namespace pellora::archive {
namespace {

using upgrader_test::CentralRecordOf;
using upgrader_test::GetLe;
using upgrader_test::MakeZip;
using upgrader_test::PutLe;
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

// The entry's data, or the first error met opening or reading it.
Result<std::string> TryReadAll(const ZipArchive& zip, size_t index) {
  Result<ZipEntryReader> reader = zip.OpenEntry(index);
  if (!reader.ok()) return reader.error();
  std::string data;
  for (;;) {
    auto block = reader->ReadBlock();
    if (!block.ok()) return block.error();
    if (!*block) return data;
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
  std::string failure;
  for (int i = 0; i < 100 && failure.empty(); ++i) {
    auto block = reader->ReadBlock();
    if (!block.ok()) failure = block.error().text();
    else if (!*block) break;
  }
  EXPECT_NE(failure.find("CRC"), std::string::npos) << failure;
  // The text goes into one-line log entries: libarchive's own line break is not kept.
  EXPECT_EQ(failure.find_first_of("\r\n"), std::string::npos) << failure;
}

struct DamageRow {
  const char* what;
  bool deflate;
  std::function<void(std::string&)> edit;
};

// libarchive ends some of its messages with a line break; these texts go
// into one-line log entries.
TEST(UpgraderZipReader, DamagedEntriesFailWithOneLineTexts) {
  const DamageRow rows[] = {
      {"damaged stored data", false, [](std::string& z) { z[z.find(std::string(100, 'a')) + 50] = 'b'; }},
      {"data shorter than both headers say", true,
       [](std::string& z) { upgrader_test::ClaimOneByteMore(z, "bin/a"); }},
  };
  for (const DamageRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    MakeZip(dir / "p.zip", {{"bin/a", std::string(4000, 'a'), 0100644, row.deflate}});
    std::string bytes = ReadFile(dir / "p.zip");
    row.edit(bytes);
    WriteFile(dir / "p.zip", bytes);
    Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
    ASSERT_TRUE(zip.ok()) << zip.error().text();
    Result<std::string> data = TryReadAll(*zip, 0);
    ASSERT_FALSE(data.ok());
    EXPECT_FALSE(data.error().text().empty());
    EXPECT_EQ(data.error().text().find_first_of("\r\n"), std::string::npos) << data.error().text();
  }
}

struct DisagreementRow {
  const char* what;
  bool streamed;  // sizes and CRC-32 after the data, none in the local header
  std::function<void(std::string&)> edit;
};

// Names come from the central directory, data from behind the local header:
// every field that tells the two apart must match, or the entry is refused.
TEST(UpgraderZipReader, ACentralDirectoryThatDisagreesWithALocalHeaderIsRefused) {
  using namespace upgrader_test;
  auto field = [](const char* name, size_t offset, int width, uint32_t delta) {
    return [=](std::string& z) {
      const size_t at = CentralRecordOf(z, name) + offset;
      PutLe(z, at, width, GetLe(z, at, width) + delta);
    };
  };
  const DisagreementRow rows[] = {
      {"second record points at the first local header", false,
       [](std::string& z) {
         PutLe(z, CentralRecordOf(z, "bin/b") + kCentralLocalOffset, 4,
               GetLe(z, CentralRecordOf(z, "bin/Pellora") + kCentralLocalOffset, 4));
       }},
      {"another name", false, [](std::string& z) { z[CentralRecordOf(z, "bin/b") + kCentralName + 4] = 'c'; }},
      {"another CRC-32", false, field("bin/b", kCentralCrc, 4, 1)},
      {"a longer size", false, field("bin/b", kCentralSize, 4, 1)},
      {"a shorter size", false, field("bin/Pellora", kCentralSize, 4, uint32_t(-1))},
      {"another compressed size", false, field("bin/b", kCentralCompressed, 4, 1)},
      {"another method", false, [](std::string& z) { PutLe(z, CentralRecordOf(z, "bin/b") + kCentralMethod, 2, 8); }},
      {"another CRC-32, sizes after the data", true, field("bin/b", kCentralCrc, 4, 1)},
      {"a longer size, sizes after the data", true, field("bin/b", kCentralSize, 4, 1)},
      {"a shorter size, sizes after the data", true, field("bin/b", kCentralSize, 4, uint32_t(-1))},
  };
  for (const DisagreementRow& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    MakeZip(dir / "p.zip", {{"bin/Pellora", "the launcher's bytes"}, {"bin/b", "bee"}}, false, row.streamed);
    std::string bytes = ReadFile(dir / "p.zip");
    row.edit(bytes);
    WriteFile(dir / "p.zip", bytes);
    Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
    ASSERT_TRUE(zip.ok()) << zip.error().text();
    std::string failure;
    for (size_t i = 0; i < zip->entries().size() && failure.empty(); ++i) {
      Result<std::string> data = TryReadAll(*zip, i);
      if (!data.ok()) failure = data.error().text();
    }
    EXPECT_NE(failure.find("central directory"), std::string::npos) << failure;
  }
  // The same packages unedited read as they are.
  for (bool streamed : {false, true}) {
    TempDir dir;
    MakeZip(dir / "p.zip", {{"bin/Pellora", "the launcher's bytes"}, {"bin/b", "bee"}}, false, streamed);
    Result<ZipArchive> zip = ZipArchive::Open(dir / "p.zip");
    ASSERT_TRUE(zip.ok());
    EXPECT_EQ(ReadAll(*zip, 0), "the launcher's bytes");
    EXPECT_EQ(ReadAll(*zip, 1), "bee");
  }
}

}  // namespace
}  // namespace pellora::archive
