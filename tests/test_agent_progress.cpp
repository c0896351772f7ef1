// Reading the downloaded package with its progress bar.
#include <sstream>
#include <thread>

#include "launcher/agent/package_read.h"
#include "launcher/agent/package_unpack.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::ReadPackageWithProgress;

const std::string kFullBar = "\r[========================================] 100%";

class AgentProgressTest : public TempDirTest {
 protected:
  std::string Read(const std::string& content) {
    WriteFile(root_ / "update.tar.gz", content);
    std::ostringstream out;
    buffer_ = ReadPackageWithProgress((root_ / "update.tar.gz").string(), out);
    return out.str();
  }
  std::optional<pellora::agent::PackageBuffer> buffer_;
};

TEST_F(AgentProgressTest, ASmallPackageGoesStraightToTheFullBar) {
  std::string content(10000, 'p');
  EXPECT_EQ(Read(content), "Processing update (0.01 MB):\n" + kFullBar + "\nProcessing complete.\n");
  ASSERT_TRUE(buffer_);
  EXPECT_EQ(std::string(buffer_->data(), buffer_->size()), content);
}

TEST_F(AgentProgressTest, AnEmptyPackageHasNoBarAndFailsAtTheGzipStep) {
  EXPECT_EQ(Read(""), "Processing update (unknown size)...\n\nProcessing complete.\n");
  ASSERT_TRUE(buffer_);
  EXPECT_EQ(buffer_->size(), 0u);
  std::ostringstream out;
  EXPECT_FALSE(pellora::agent::UnpackPackage(buffer_->data(), 0, (root_ / "agent").string(), out));
  EXPECT_TRUE(out.str().starts_with("Error creating gzip reader: ")) << out.str();
}

TEST_F(AgentProgressTest, TheBarIsRedrawnOncePerWholePercent) {
  // 1000 pieces of 32768 bytes: the first piece is still 0 %.
  std::string content(32768u * 1000, 'q');
  std::string out = Read(content);
  ASSERT_TRUE(out.starts_with("Processing update (31.25 MB):\n")) << out.substr(0, 80);
  ASSERT_TRUE(out.ends_with(kFullBar + "\nProcessing complete.\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 101);
  EXPECT_NE(out.find("\r[                                        ]   0%"), std::string::npos);
  EXPECT_NE(out.find("\r[====================                    ]  50%"), std::string::npos);
  EXPECT_NE(out.find("\r[===                                     ]   9%"), std::string::npos);
  ASSERT_TRUE(buffer_);
  EXPECT_EQ(buffer_->size(), content.size());
}

TEST_F(AgentProgressTest, AStreamOfUnknownSizeIsReadWhole) {
  // A pipe reports no size, so the buffer has to grow as the bytes come.
  const fs::path fifo = root_ / "stream";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ",";
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
  std::ostringstream out;
  auto buf = ReadPackageWithProgress(fifo.string(), out);
  writer.join();
  EXPECT_EQ(out.str(), "Processing update (unknown size)...\n\nProcessing complete.\n");
  ASSERT_TRUE(buf);
  EXPECT_EQ(std::string(buf->data(), buf->size()), content);
}

TEST_F(AgentProgressTest, AMissingPackageSaysSo) {
  std::ostringstream out;
  auto buf = ReadPackageWithProgress((root_ / "missing.tar.gz").string(), out);
  EXPECT_FALSE(buf);
  EXPECT_EQ(out.str(), "Error opening downloaded file: open " + (root_ / "missing.tar.gz").string() +
                           ": No such file or directory\n");

  std::ostringstream dirOut;
  EXPECT_FALSE(ReadPackageWithProgress(root_.string(), dirOut));
  EXPECT_TRUE(dirOut.str().ends_with("\nError reading file: read " + root_.string() + ": Is a directory\n"))
      << dirOut.str();
}

}  // namespace
