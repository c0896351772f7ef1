// Opening libcurl and libarchive at run time: the first file that loads is
// used, the whole table is resolved or nothing changes, and every failure is
// one line naming what to install.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/systemlibs/archive_symbols.h"
#include "internal/systemlibs/curl_symbols.h"
#include "internal/systemlibs/system_libraries.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace pellora;
using namespace pellora::systemlibs;

const std::vector<std::string> kCurlPackages{"libcurl4 or libcurl4t64 (Debian, Ubuntu)", "libcurl (Fedora)",
                                             "curl (Arch Linux)", "libcurl4 (openSUSE)"};
const std::vector<std::string> kArchivePackages{"libarchive13 or libarchive13t64 (Debian, Ubuntu)",
                                                "libarchive (Fedora, Arch Linux)", "libarchive13 (openSUSE)"};

TEST(SystemLibraries, FailuresAreOneLineNamingWhatToInstall) {
  const test_files::TempDir temp("pellora-systemlibs");
  const fs::path dir = temp.path();
  const fs::path damaged = dir / "libcurl.so.4";
  std::ofstream(damaged) << "not a library\n";

  struct Case {
    const char* what;
    bool curl;
    std::vector<std::string> files;
    std::string expected;  // the start of the message
    const std::vector<std::string>* packages;
  };
  const std::vector<Case> cases{
      {"no libcurl file", true, {"libpellora-absent.so.4", "libpellora-absent-gnutls.so.4"},
       "libcurl is not installed; install it with your system's package manager: ", &kCurlPackages},
      {"no libarchive file", false, {"libpellora-absent.so.13"},
       "libarchive is not installed; install it with your system's package manager: ", &kArchivePackages},
      // zlib is a library, but not libcurl: the first symbol it lacks is named.
      {"a library without the symbols", true, {"libz.so.1"},
       "the installed libcurl has no curl_global_init; install a current libcurl", &kCurlPackages},
      {"a file that is no library", true, {damaged.string()}, damaged.string() + " cannot be loaded (",
       &kCurlPackages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status s = c.curl ? OpenCurl(c.files) : OpenArchive(c.files);
    ASSERT_FALSE(s.ok());
    const std::string& text = s.error().text();
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    for (const std::string& p : *c.packages) EXPECT_NE(text.find(p), std::string::npos) << p << " in " << text;
  }
}

TEST(SystemLibraries, TheNextFileIsTriedAndAFailedOpenKeepsTheTable) {
  ASSERT_TRUE(LoadSystemLibraries().ok()) << LoadSystemLibraries().text();
  ASSERT_NE(dl_curl_easy_init, nullptr);
  ASSERT_NE(dl_archive_read_new, nullptr);
  auto* before = dl_curl_easy_init;
  EXPECT_FALSE(OpenCurl({"libz.so.1"}).ok());
  EXPECT_EQ(dl_curl_easy_init, before) << "a half-resolved library leaves the table as it was";

  // The GnuTLS build of libcurl has the same interface: an absent first name
  // falls through to it.
  Status gnutls = OpenCurl({"libpellora-absent.so.4", "libcurl-gnutls.so.4"});
  ASSERT_TRUE(gnutls.ok()) << gnutls.text() << " (scripts/setup-deps installs libcurl3-gnutls)";
  EXPECT_NE(dl_curl_easy_init, before);
  EXPECT_STREQ(dl_curl_easy_strerror(CURLE_OK), "No error");
  ASSERT_TRUE(OpenCurl(CurlFiles()).ok());
  EXPECT_EQ(dl_curl_easy_init, before);
}

}  // namespace
