// The installed-library check on a fixture directory tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "launcher/webview/installed_libs.h"
#include "test_files.h"

namespace fs = std::filesystem;
using pellora::webview::ApiVersion;
using pellora::webview::CheckForInstalledLibs;

namespace {

class LibsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pellora-libs");
    root_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  std::string Dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return (root_ / name).string();
  }
  void Touch(const std::string& dir, const std::string& file) { std::ofstream(fs::path(dir) / file) << "x"; }

  std::optional<test_files::TempDir> temp_;
  fs::path root_;
};

TEST_F(LibsTree, LastDirectoryWithAMatchWins) {
  const std::string a = Dir("usr/lib64"), b = Dir("lib/x86_64-linux-gnu"), empty = Dir("lib64");
  Touch(a, "libwebkit2gtk-4.1.so.0");
  Touch(a, "libjavascriptcoregtk-4.1.so.0");
  Touch(b, "libwebkit2gtk-4.1.so.0.13.7");
  Touch(b, "libjavascriptcoregtk-4.1.so.0.4.2");
  std::ostringstream out;
  auto libs = CheckForInstalledLibs({a, b + "/", empty, (root_ / "missing").string()}, out);
  EXPECT_EQ(libs.webkit, "libwebkit2gtk-4.1.so.0.13.7");
  EXPECT_EQ(libs.javascriptCore, "libjavascriptcoregtk-4.1.so.0.4.2");
}

TEST_F(LibsTree, GreatestNameInTheDirectoryWins) {
  const std::string d = Dir("lib");
  Touch(d, "libwebkit2gtk-4.0.so.37");
  Touch(d, "libwebkit2gtk-4.1.so.0");
  std::ostringstream out;
  EXPECT_EQ(CheckForInstalledLibs({d}, out).webkit, "libwebkit2gtk-4.1.so.0");
  Touch(d, "libwebkit2gtk-4.1.so.0.13.7");
  EXPECT_EQ(CheckForInstalledLibs({d}, out).webkit, "libwebkit2gtk-4.1.so.0.13.7");
}

TEST_F(LibsTree, JavaScriptCoreFollowsTheWebKitApiVersion) {
  struct Case {
    std::vector<std::string> files;
    std::string webkit, jsc;
  } cases[] = {
      // A 4.0 engine beside a newer JavaScriptCore: the 4.0 one, never a mix.
      {{"libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk-4.1.so.0"},
       "libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so.18"},
      {{"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk-4.1.so.0"},
       "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0"},
      // Only a JavaScriptCore of the other version: none is opened.
      {{"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.0.so.18"}, "libwebkit2gtk-4.1.so.0", ""},
      {{"libwebkit2gtk-4.1.so.0"}, "libwebkit2gtk-4.1.so.0", ""},
      {{"libjavascriptcoregtk-4.1.so.0", "libwebkit2gtk.txt"}, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string d = Dir("case" + std::to_string(n++));
    for (const auto& f : c.files) Touch(d, f);
    std::ostringstream out;
    auto libs = CheckForInstalledLibs({d}, out);
    EXPECT_EQ(libs.webkit, c.webkit) << d;
    EXPECT_EQ(libs.javascriptCore, c.jsc) << d;
  }
}

TEST_F(LibsTree, JavaScriptCoreOfTheRightVersionFromAnEarlierDirectory) {
  const std::string a = Dir("usr/lib"), b = Dir("lib");
  Touch(a, "libjavascriptcoregtk-4.0.so.18");
  Touch(a, "libwebkit2gtk-4.0.so.37");
  Touch(b, "libjavascriptcoregtk-4.1.so.0");  // a later directory, another version
  std::ostringstream out;
  auto libs = CheckForInstalledLibs({a, b}, out);
  EXPECT_EQ(libs.webkit, "libwebkit2gtk-4.0.so.37");
  EXPECT_EQ(libs.javascriptCore, "libjavascriptcoregtk-4.0.so.18");
}

TEST_F(LibsTree, PrintsEveryMatchAsItsPathParts) {
  const std::string d = Dir("lib");
  Touch(d, "libwebkit2gtk-4.1.so.0");
  Touch(d, "libwebkit2gtk-4.0.so.37");
  Touch(d, "libjavascriptcoregtk-4.1.so.0");
  std::ostringstream out;
  (void)CheckForInstalledLibs({d + "/"}, out);
  std::string parts;
  for (const auto& p : fs::path(d)) parts += (p == "/" ? "" : " " + p.string());
  const std::string prefix = " \u2192 [" + parts + " ";
  EXPECT_EQ(out.str(), "Found 2 matches:\n" + prefix + "libwebkit2gtk-4.0.so.37]\n" + prefix +
                           "libwebkit2gtk-4.1.so.0]\nFound 1 matches:\n" + prefix + "libjavascriptcoregtk-4.1.so.0]\n");
}

TEST(LibsApiVersion, TakesTheTextBeforeTheSharedObjectSuffix) {
  EXPECT_EQ(ApiVersion("libwebkit2gtk-4.1.so.0", "libwebkit2gtk"), "-4.1");
  EXPECT_EQ(ApiVersion("libjavascriptcoregtk-4.0.so.18", "libjavascriptcoregtk"), "-4.0");
  EXPECT_EQ(ApiVersion("libwebkit2gtk.so", "libwebkit2gtk"), "");
  EXPECT_EQ(ApiVersion("other-4.1.so", "libwebkit2gtk"), "");
}

TEST(LibsDirectories, FixedSearchOrderWithDebiansLibraryDirectory) {
  const std::vector<std::string> expected = {"/usr/lib", "/usr/lib64",           "/usr/local/lib",
                                             "/lib",     "/lib64",               "/lib/x86_64-linux-gnu/",
                                             "/usr/lib/x86_64-linux-gnu"};
  EXPECT_EQ(pellora::webview::LibraryDirectories(), expected);
}

TEST_F(LibsTree, DirectoryReachedTwiceIsListedOnce) {
  // Merged /usr: /lib/x86_64-linux-gnu and /usr/lib/x86_64-linux-gnu are one.
  const std::string real = Dir("usr/lib/x86_64-linux-gnu");
  Touch(real, "libwebkit2gtk-4.1.so.0");
  Touch(real, "libjavascriptcoregtk-4.1.so.0");
  fs::create_directory_symlink("usr/lib", root_ / "lib");
  std::ostringstream out;
  auto libs = CheckForInstalledLibs({(root_ / "lib/x86_64-linux-gnu").string(), real}, out);
  EXPECT_EQ(libs.webkit, "libwebkit2gtk-4.1.so.0");
  EXPECT_EQ(libs.javascriptCore, "libjavascriptcoregtk-4.1.so.0");
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

}  // namespace
