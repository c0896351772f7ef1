// Opening the report-abuse link: which program starts, and what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "launcher/bridge/launch_url.h"
#include "test_files.h"

namespace fs = std::filesystem;
using pellora::bridge::CheckLaunchableUrl;
using pellora::bridge::LaunchUrl;

namespace {

TEST(LaunchUrl, OnlyWebAddressesAreOpened) {
  for (const char* ok : {"https://support.example.com/report?id=1", "http://h:8080/x", "HTTPS://h"})
    EXPECT_TRUE(CheckLaunchableUrl(ok).ok()) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "--help",
                          "-e https://h", "", "https://", "ftp://h/x", "https://h/\nx", "data:text/html,x",
                          "about:blank", "smb://h/share"}) {
    auto s = CheckLaunchableUrl(bad);
    EXPECT_FALSE(s.ok()) << bad;
    if (!s.ok()) {
      EXPECT_NE(s.error().text().find("only http and https addresses are opened"), std::string::npos);
    }
  }
  EXPECT_FALSE(LaunchUrl("file:///etc/passwd").ok());
}

class FakeBrowsers : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pellora-browsers");
    dir_ = temp_->path();
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    temp_.reset();
  }
  // A program that writes its name and first argument to a file.
  void Install(const std::string& name) {
    const fs::path p = dir_ / name;
    // Shell builtins only: PATH holds nothing but the fake programs.
    std::ofstream(p) << "#!/bin/sh\nprintf '%s %s' " << name << " \"$1\" > '" << (dir_ / "opened").string()
                     << "'\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string Opened() {
    std::error_code ec;
    for (int i = 0; i < 100 && (!fs::exists(dir_ / "opened", ec) || fs::file_size(dir_ / "opened", ec) == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir_ / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<test_files::TempDir> temp_;
  fs::path dir_;
  std::string oldPath_;
};

TEST_F(FakeBrowsers, XdgOpenFirstThenTheListInOrder) {
  Install("lynx");
  Install("chromium");
  ASSERT_TRUE(LaunchUrl("https://h/report?a=1&b=2").ok());
  EXPECT_EQ(Opened(), "chromium https://h/report?a=1&b=2");
  // Otherwise Opened would return the chromium text at once.
  fs::remove(dir_ / "opened");
  Install("xdg-open");
  ASSERT_TRUE(LaunchUrl("https://h/x y").ok());
  EXPECT_EQ(Opened(), "xdg-open https://h/x y");
}

TEST_F(FakeBrowsers, NoBrowserIsAnError) {
  auto s = LaunchUrl("https://h/report");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no supported browser found (xdg-open, firefox, chrome, etc.)");
}

}  // namespace
