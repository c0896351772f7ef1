// The update run: the three-field configuration, the check answer, the check
// with both replacements, and the run's exits (lock held, lookup failing).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <openssl/sha.h>


#include "Upgrader/customer_config.h"
#include "internal/files/tree_removal.h"
#include "Upgrader/package_key.h"
#include "Upgrader/update_check.h"
#include "Upgrader/update_lock.h"
#include "Upgrader/update_response.h"
#include "Upgrader/update_run.h"
#include "internal/deployment/deployment.h"
#include "internal/sealedconf/seal_cipher.h"
#include "test_upgrader_support.h"

namespace pellora::upgrader {
namespace {

using upgrader_test::LogView;
using upgrader_test::MakeZip;
using upgrader_test::ModeOf;
using upgrader_test::PathExists;
using upgrader_test::ReadFile;
using upgrader_test::Snapshot;
using upgrader_test::TakeSnapshot;
using upgrader_test::TempDir;
using upgrader_test::WriteFile;

// Seals with the key of this build, so LoadConfig can open the result and a test can aim at the
// JSON inside. A failed ASSERT leaves only this helper; the calling test runs on.
void WriteSealed(const std::string& path, const std::string& json) {
  Result<std::string> sealed = sealedconf::Encrypt(json, deployment::ConfKey());
  ASSERT_TRUE(sealed.ok());
  WriteFile(path, *sealed, 0600);
}

// Field names match whatever their case, as "webserver" shows. Fields outside the three may hold
// any type: the number in "name" and the array in "extra" do not fail the load.
TEST(UpgraderLoadConfig, ReadsThreeFieldsLeniently) {
  TempDir dir;
  WriteSealed(dir / "conf",
              R"({"name":5,"webserver":"svc.test","PelloraToken":"tok","DC":"eu","title":null,"extra":[1]})");
  Result<CustomerInfo> info = LoadConfig(dir / "conf");
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->WebServer, "svc.test");
  EXPECT_EQ(info->PelloraToken, "tok");
  EXPECT_EQ(info->DC, "eu");
}

// The code tells the stage that failed: 800 when the file cannot be read, 600 when it cannot be
// decrypted, 700 when the decrypted text is not the expected JSON.
TEST(UpgraderLoadConfig, ReportsTheLauncherReadersErrors) {
  TempDir dir;
  EXPECT_EQ(LoadConfig(dir / "absent").error().text(), "Application Error 800");

  WriteFile(dir / "short", "12345");
  LogView::Get().Mark();
  EXPECT_EQ(LoadConfig(dir / "short").error().text(), "Application Error 600");
  EXPECT_NE(LogView::Get().Since().find("Error decrypting data: ciphertext too short"), std::string::npos);

  // This record is sealed correctly but under a key of its own, so it gets past the length check
  // and fails in decryption.
  sealedconf::Key other{};
  other[0] = 1;
  WriteFile(dir / "other", *sealedconf::Encrypt(R"({"WebServer":"x"})", other));
  EXPECT_EQ(LoadConfig(dir / "other").error().text(), "Application Error 600");

  // A wrong type is an error in a field that is read, unlike the number in "name" above.
  WriteSealed(dir / "typed", R"({"WebServer":5})");
  EXPECT_EQ(LoadConfig(dir / "typed").error().text(), "Application Error 700");
  WriteSealed(dir / "text", "not json");
  EXPECT_EQ(LoadConfig(dir / "text").error().text(), "Application Error 700");
}

// Runs `body` in a child given `seconds` to finish: its exit code, or -1
// when it had to be stopped (a read that never ends).
int ExitCodeWithin(unsigned seconds, const std::function<int()>& body) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // SIGALRM ends the child by default, so a body that hangs shows up as "not exited" and becomes
    // -1.
    alarm(seconds);
    // _exit skips exit handlers and static destructors, so the child does not clean up files that
    // the parent still uses.
    _exit(body());
  }
  int status = 0;
  // -2 means that the fork or the wait itself failed, which keeps it apart from a body that ran
  // out of time.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct UnreadableConfCase {
  const char* what;
  // Puts the case's object at conf; dir is passed too, so that a link can be given a target beside
  // it.
  std::function<void(const std::string& conf, const std::string& dir)> plant;
  std::string logged;  // after "Error reading configuration file: <conf> "
};

// What stands at conf may be no file of the launcher's: it is refused at
// once, never read without end nor followed.
TEST(UpgraderLoadConfig, RefusesWhatIsNoRegularFileAtOnce) {
  // The last case is one byte over the limit: (16 << 20) + 1 = 16777217 bytes against the 16777216
  // named in the message.
  const UnreadableConfCase cases[] = {
      {"FIFO", [](const std::string& conf, const std::string&) { ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0); },
       "is not a regular file"},
      {"link to /dev/zero", [](const std::string& conf, const std::string&) { ASSERT_EQ(symlink("/dev/zero", conf.c_str()), 0); },
       "is a symbolic link"},
      {"link to a sealed record",
       [](const std::string& conf, const std::string& dir) {
         // The target is a record that LoadConfig would accept, so only the link itself can be the
         // reason for the refusal.
         WriteSealed(dir + "/elsewhere", R"({"WebServer":"svc.test"})");
         ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), conf.c_str()), 0);
       },
       "is a symbolic link"},
      {"directory", [](const std::string& conf, const std::string&) { ASSERT_EQ(mkdir(conf.c_str(), 0700), 0); },
       "is not a regular file"},
      {"file without end", [](const std::string& conf, const std::string&) { WriteFile(conf, std::string((16 << 20) + 1, 'x')); },
       "is larger than 16777216 bytes"},
  };
  for (const UnreadableConfCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string conf = dir / "conf";
    c.plant(conf, dir.path());
    LogView::Get().Mark();
    // The load runs in a child because opening a FIFO without a writer, or reading /dev/zero to
    // its end, would block the whole test binary. Values set in the child do not come back, so its
    // verdict travels as the exit code.
    const int code = ExitCodeWithin(10, [&] {
      Result<CustomerInfo> info = LoadConfig(conf);
      return !info.ok() && info.error().text() == "Application Error 800" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // The leading tab and the closing newline pin the message as a whole, with nothing before or
    // after it.
    EXPECT_NE(LogView::Get().Since().find("\tError reading configuration file: " + conf + " " + c.logged + "; it is not read\n"),
              std::string::npos);
  }
}

TEST(UpgraderCheckAnswer, DecodesByTheAnswerRules) {
  Result<Response> full = DecodeResponse(
      R"({"representation":{"update":true,"download_bin_url":"https://a/b.zip","download_upgrader_url":"https://a/u.zip","fallback_url":"https://f","more":1},"resource_type":"launcher"})");
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(DumpResponse(*full),
            "{Representation:{Update:true DownloadURL:https://a/b.zip DownloadUpdater:https://a/u.zip "
            "FallbackURL:https://f} ResourceType:launcher}");

  // Keys match in any case, and null leaves a string empty instead of failing.
  Result<Response> folded = DecodeResponse(R"({"Representation":{"UPDATE":true,"Download_Bin_Url":null}})");
  ASSERT_TRUE(folded.ok());
  EXPECT_TRUE(folded->representation.Update);
  EXPECT_EQ(DumpResponse(*folded),
            "{Representation:{Update:true DownloadURL: DownloadUpdater: FallbackURL:} ResourceType:}");

  // An answer without a usable representation, even a JSON error object or a bare null, decodes as
  // "no update" and not as a failure.
  for (const char* none : {R"({"error":{"code":12,"message":"bad"}})", "null", "{}", R"({"representation":null})"}) {
    Result<Response> r = DecodeResponse(none);
    ASSERT_TRUE(r.ok()) << none;
    EXPECT_FALSE(r->representation.Update) << none;
  }
  // Failures are a wrong type in a known field, a top level that is no object, and text that is
  // not JSON.
  for (const char* bad : {R"({"representation":{"update":"yes"}})", R"({"representation":[]})",
                          R"({"resource_type":3})", "[]", "<html>", ""}) {
    EXPECT_FALSE(DecodeResponse(bad).ok()) << bad;
  }
}

// A program file as the build leaves it: the key id after its tag, among other bytes.
std::string Program(const std::string& text, std::string_view keyId = deployment::KeyId()) {
  // The NUL bytes need std::string(1, '\0'), since a "\0" literal would add nothing. The closing
  // one also ends the id, which must not be followed by another hex digit.
  return text + std::string(1, '\0') + std::string(deployment::kKeyIdTag) + std::string(keyId) + std::string(1, '\0');
}
// Both carry the key id of this build, so packages made from them pass the key check.
const std::string kNewLauncher = Program("new launcher");
const std::string kNewUpgrader = Program("new upgrader");

// The fake service looks answers up by the full URL, so the order and the encoding of the
// parameters count. The version must agree with the one SetUp writes: "1.0 beta&1" becomes
// 1.0+beta%261, with the space as + and the ampersand as %26.
constexpr const char* kCheckUrl =
    "https://svc.test/api/v1/customer_plugin/check_update?arch=64bit&format=zip&os=linux&source=pellora&version=1.0+beta%261";
constexpr const char* kBinUrl = "https://svc.test/packages/bin.zip";
constexpr const char* kSelfUrl = "https://svc.test/packages/upgrader.zip";

// The run's pause before it exits is left out here; the command-line tests
// run the program with it.
constexpr std::chrono::milliseconds kNoPause{0};

// A home with an installed launcher and Upgrader, and a service that offers both packages.
class UpgraderCheck : public testing::Test, public upgrader_test::Workspace {
 protected:
  UpgraderCheck() : Workspace(077) {}
  void SetUp() override {
    paths_ = PathsForHome(home_.path().string());
    const std::string& app = paths_.APPLICATION_PATH;
    mkdir(app.c_str(), 0700);
    mkdir((app + "/bin").c_str(), 0700);
    mkdir((app + "/upgrader").c_str(), 0700);
    WriteFile(app + "/bin/Pellora", "old launcher", 0700);
    WriteFile(app + "/upgrader/Upgrader", "old upgrader", 0700);
    WriteFile(paths_.PROPERTIES_FILE, "[version]\nPELLORA_VERSION=1.0 beta&1\n");
    MakeZip(home_ / "bin.zip", {{"bin/Pellora", kNewLauncher, 0100644}, {"bin/lib1.so", "lib", 0100600}});
    MakeZip(home_ / "upgrader.zip", {{"upgrader/Upgrader", kNewUpgrader, 0100644}});
    server_.answers[kBinUrl] = {200, ReadFile(home_ / "bin.zip"), ""};
    server_.answers[kSelfUrl] = {200, ReadFile(home_ / "upgrader.zip"), ""};
  }
  void Answer(const std::string& body, long status = 200) { server_.answers[kCheckUrl] = {status, body, ""}; }
  Status Check() {
    testing::internal::CaptureStdout();
    Status s = checkForUpdates("svc.test", paths_, server_.network());
    out_ = testing::internal::GetCapturedStdout();
    return s;
  }

  const TempDir& home_ = dir_;  // the user's home
  UpgraderPaths paths_;
  std::string out_;
  const std::string update_ = std::string(R"({"representation":{"update":true,"download_bin_url":")") + kBinUrl +
                              R"(","download_upgrader_url":")" + kSelfUrl + R"(","fallback_url":"https://fb"},"resource_type":"launcher"})";
};

TEST_F(UpgraderCheck, NoUpdateAsksOnceAndChangesNothing) {
  // The second answer is an HTTP 404 with a JSON error body: it counts as "no update", not as a
  // failed request.
  for (const auto& [body, status] : std::vector<std::pair<std::string, long>>{
           {R"({"representation":{"update":false}})", 200},
           {R"({"error":{"code":404,"message":"no such plugin"}})", 404}}) {
    server_.requested.clear();
    Answer(body, status);
    // Taken before the check, so the comparison covers the whole application folder, including
    // anything the check might have added.
    const Snapshot before = TakeSnapshot(paths_.APPLICATION_PATH);
    Status s = Check();
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(out_, "Found Pellora version: 1.0 beta&1\nNo updates available\n");
    EXPECT_EQ(server_.requested, std::vector<std::string>{kCheckUrl});
    EXPECT_EQ(TakeSnapshot(paths_.APPLICATION_PATH), before);
  }
}

TEST_F(UpgraderCheck, UpdateReplacesBothDirectoriesAndRemovesThePackages) {
  Answer(update_);
  Status s = Check();
  ASSERT_TRUE(s.ok()) << s.error().text();
  const std::string& app = paths_.APPLICATION_PATH;
  // The order matters as well: the launcher's package is fetched before the Upgrader's.
  EXPECT_EQ(server_.requested, (std::vector<std::string>{kCheckUrl, kBinUrl, kSelfUrl}));
  // Unpacked under umask 077 as 0700, then execute for all whatever the mask.
  EXPECT_EQ(TakeSnapshot(app + "/bin"), (Snapshot{{"Pellora", "file 0711 " + kNewLauncher}, {"lib1.so", "file 0711 lib"}}));
  EXPECT_EQ(TakeSnapshot(app + "/upgrader"), (Snapshot{{"Upgrader", "file 0711 " + kNewUpgrader}}));
  EXPECT_FALSE(PathExists(app + "/bin.zip"));
  EXPECT_FALSE(PathExists(app + "/upgrader.zip"));
  // The replaced programs are kept under temp as a backup, while the downloaded zip files are
  // gone.
  EXPECT_EQ(ReadFile(app + "/temp/bin/Pellora"), "old launcher");
  EXPECT_EQ(ReadFile(app + "/temp/upgrader/Upgrader"), "old upgrader");
  const std::string log = LogView::Get().Since();
  for (const std::string& line :
       {std::string("Update available: {Representation:{Update:true DownloadURL:") + kBinUrl +
            " DownloadUpdater:" + kSelfUrl + " FallbackURL:https://fb} ResourceType:launcher}",
        std::string("Upgrade result: error=<nil>, status=ERROR_SUCCESS"),
        std::string("Upgrader upgrade result: error=<nil>, status=ERROR_SUCCESS"),
        "Making files executable in directory: " + app + "/upgrader"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(UpgraderCheck, FailedBinReplacementStopsBeforeTheUpgraderPackage) {
  Answer(update_);
  // The body would be no zip either, but the error names the HTTP status, so the answer is
  // rejected before any unpacking.
  server_.answers[kBinUrl] = {404, "<html>gone</html>", ""};
  Status s = Check();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to upgrade: the package download was answered with HTTP status 404");
  // The Upgrader's URL is absent: one failed replacement ends the update before the second
  // download.
  EXPECT_EQ(server_.requested, (std::vector<std::string>{kCheckUrl, kBinUrl}));
  // The error page is no package and is not kept.
  EXPECT_FALSE(PathExists(paths_.APPLICATION_PATH + "/bin.zip"));
  EXPECT_EQ(ReadFile(paths_.APPLICATION_PATH + "/bin/Pellora"), "old launcher");
  EXPECT_EQ(ReadFile(paths_.APPLICATION_PATH + "/upgrader/Upgrader"), "old upgrader");
  EXPECT_NE(LogView::Get().Since().find("Upgrade result: error=the package download was answered with HTTP "
                                        "status 404, status=ERROR_UNKNOWN"),
            std::string::npos);
}

TEST_F(UpgraderCheck, APackageBuiltWithAnotherKeyOrPastItsBoundsIsRefusedBeforeAnythingIsReplaced) {
  const std::string other(64, 'e');
  struct Case {
    const char* what;
    std::vector<upgrader_test::ZipItem> bin, self;
    std::vector<std::string> requested;  // after the check
    std::string why;
    // Edits bin.zip's bytes: sizes no zip writer would be asked to make.
    void (*editBin)(std::string& zip) = nullptr;
  };
  // Both headers of an entry claim `size` bytes: the central directory alone
  // tells that the package would unpack past the cap.
  static constexpr auto claim = [](std::string& zip, const std::string& name, uint32_t size) {
    const size_t central = upgrader_test::CentralRecordOf(zip, name);
    const size_t local = upgrader_test::GetLe(zip, central + upgrader_test::kCentralLocalOffset, 4);
    upgrader_test::PutLe(zip, central + upgrader_test::kCentralSize, 4, size);
    upgrader_test::PutLe(zip, local + upgrader_test::kLocalSize, 4, size);
  };
  const std::vector<upgrader_test::ZipItem> goodBin = {{"bin/Pellora", kNewLauncher}};
  const std::vector<upgrader_test::ZipItem> goodSelf = {{"upgrader/Upgrader", kNewUpgrader}};
  const std::vector<Case> cases = {
      {"launcher with another key", {{"bin/Pellora", Program("new launcher", other), 0100644, true}}, goodSelf,
       {kBinUrl}, "bin.zip was built with another configuration key"},
      {"launcher without a key id", {{"bin/Pellora", "new launcher"}}, goodSelf, {kBinUrl},
       "bin.zip's bin/Pellora carries no configuration key id"},
      {"key id only in another file", {{"bin/Pellora", "new launcher"}, {"bin/notes", kNewLauncher}}, goodSelf,
       {kBinUrl}, "bin.zip's bin/Pellora carries no configuration key id"},
      {"launcher with two key ids", {{"bin/Pellora", kNewLauncher + Program("", other)}}, goodSelf, {kBinUrl},
       "bin.zip's bin/Pellora carries more than one configuration key id"},
      {"key id in upper case", {{"bin/Pellora", Program("new launcher", "F8" + std::string(62, 'A'))}}, goodSelf,
       {kBinUrl}, "bin.zip's bin/Pellora carries no configuration key id"},
      {"Upgrader with another key", goodBin, {{"upgrader/Upgrader", Program("new upgrader", other)}},
       {kBinUrl, kSelfUrl}, "upgrader.zip was built with another configuration key"},
      {"Upgrader missing", goodBin, {{"upgrader/notes", kNewUpgrader}}, {kBinUrl, kSelfUrl},
       "upgrader.zip's upgrader/Upgrader carries no configuration key id"},
      // What the check reads must be what lands: a second entry for the
      // program, however its name is spelled, would win the unpacking.
      {"launcher named again", {{"bin/Pellora", kNewLauncher}, {"bin/Pellora", Program("other", other)}}, goodSelf,
       {kBinUrl}, "bin.zip: package entries name bin/Pellora more than once"},
      {"launcher named again with a dot", {{"bin/Pellora", kNewLauncher}, {"./bin/Pellora", Program("other", other)}},
       goodSelf, {kBinUrl}, "bin.zip: package entries name bin/Pellora more than once"},
      {"launcher named again with two slashes",
       {{"bin/Pellora", kNewLauncher}, {"bin//Pellora", Program("other", other)}}, goodSelf, {kBinUrl},
       "bin.zip: package entries name bin/Pellora more than once"},
      {"launcher only under a spelling of its name", {{"./bin/Pellora", Program("other", other)}}, goodSelf,
       {kBinUrl}, "bin.zip was built with another configuration key"},
      // Each package writes its own folder and the properties file only.
      {"Upgrader package carrying a launcher", goodBin,
       {{"upgrader/Upgrader", kNewUpgrader}, {"bin/Pellora", Program("other", other)}}, {kBinUrl, kSelfUrl},
       "upgrader.zip: package entry bin/Pellora lies outside upgrader and version"},
      {"launcher package carrying an Upgrader",
       {{"bin/Pellora", kNewLauncher}, {"upgrader/Upgrader", Program("other", other)}}, goodSelf, {kBinUrl},
       "bin.zip: package entry upgrader/Upgrader lies outside bin and version"},
      {"launcher package past the unpacking cap",
       {{"bin/Pellora", kNewLauncher}, {"bin/zeros", std::string(4096, '\0'), 0100644, true}}, goodSelf, {kBinUrl},
       "bin.zip: package unpacks to more than 2147483648 bytes",
       [](std::string& zip) { claim(zip, "bin/zeros", 3u << 30); }},
      {"launcher package adding up past the cap",
       {{"bin/Pellora", kNewLauncher}, {"bin/a", "a", 0100644, true}, {"bin/b", "b", 0100644, true}}, goodSelf,
       {kBinUrl}, "bin.zip: package unpacks to more than 2147483648 bytes",
       [](std::string& zip) {
         claim(zip, "bin/a", 1u << 30);
         claim(zip, "bin/b", 1u << 30);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogView::Get().Mark();
    server_.requested.clear();
    MakeZip(home_ / "bin.zip", c.bin);
    MakeZip(home_ / "upgrader.zip", c.self);
    std::string binZip = ReadFile(home_ / "bin.zip");
    if (c.editBin) c.editBin(binZip);
    server_.answers[kBinUrl] = {200, binZip, ""};
    server_.answers[kSelfUrl] = {200, ReadFile(home_ / "upgrader.zip"), ""};
    Answer(update_);
    const Snapshot bin = TakeSnapshot(paths_.APPLICATION_PATH + "/bin");
    const Snapshot self = TakeSnapshot(paths_.APPLICATION_PATH + "/upgrader");
    Status s = Check();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "failed to upgrade: " + c.why);
    std::vector<std::string> requested = {kCheckUrl};
    requested.insert(requested.end(), c.requested.begin(), c.requested.end());
    EXPECT_EQ(server_.requested, requested);
    EXPECT_EQ(TakeSnapshot(paths_.APPLICATION_PATH + "/bin"), bin);
    EXPECT_EQ(TakeSnapshot(paths_.APPLICATION_PATH + "/upgrader"), self);
    EXPECT_EQ(ReadFile(paths_.APPLICATION_PATH + "/bin/Pellora"), "old launcher");
    const std::string log = LogView::Get().Since();
    EXPECT_NE(log.find("\tUpdate refused: " + c.why + "; bin and upgrader are kept\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("result: error="), std::string::npos) << log;
    EXPECT_EQ(log.find("Files have been replaced"), std::string::npos) << log;
  }
}

TEST(UpgraderKeyId, FoundWhereverTheBlocksBreak) {
  const std::string a(64, 'a'), b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string tag(deployment::kKeyIdTag);
  struct Case {
    std::string data;
    std::set<std::string> found;
  };
  // An id is exactly 64 lower-case hex digits right after a tag, and the byte that follows must
  // not be another such digit. With tag + a + "f" the run is 65 long and nothing is found; with
  // "G" in that place the id counts, and the same id found twice is one entry in the set.
  const std::vector<Case> cases = {
      {"x" + tag + a + "\n" + tag + b, {a, b}},       // the last one ends the file
      {tag + tag + a + std::string(1, '\0'), {a}},   // a tag right after a tag
      {tag + a + "f", {}},                            // 65 digits
      {tag + a.substr(1) + "-", {}},                  // 63 digits
      {tag.substr(1) + a, {}},                        // tag cut short
      {tag + a + "G" + tag + a, {a}},                 // after the digits no hex digit, any other byte
  };
  for (const Case& c : cases) {
    // Block sizes run from single bytes to the whole text, so the tag and the digits are split at
    // every position at least once.
    for (size_t block = 1; block <= c.data.size(); ++block) {
      SCOPED_TRACE(c.data + " in blocks of " + std::to_string(block));
      // The scanner carries a partial tag or id from one Feed to the next, so each block size
      // needs a fresh one.
      KeyIdScanner scanner;
      for (size_t at = 0; at < c.data.size(); at += block)
        scanner.Feed(std::span<const char>(c.data.data() + at, std::min(block, c.data.size() - at)));
      // Finish settles an id that ends the data, as in the first case, where no further byte comes
      // to close it.
      EXPECT_EQ(scanner.Finish(), c.found);
    }
  }
}

// Works the id out a second way: the key in lower-case hex is put after a fixed label, hashed with
// SHA-256 and written as hex again. Changing the label or the letter case would change the id, and
// packages built before would then be refused.
TEST(UpgraderKeyId, IsTheLabelledDigestOfTheKeyAndNotTheKey) {
  std::string hexKey;
  for (unsigned char b : deployment::ConfKey()) {
    // Two digits and the terminating NUL that snprintf writes.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hexKey += two;
  }
  const std::string labelled = "Pellora configuration key id 1:" + hexKey;
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(labelled.data()), labelled.size(), digest);
  std::string expected;
  for (unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    expected += two;
  }
  EXPECT_EQ(deployment::KeyId(), expected);
  EXPECT_NE(deployment::KeyId(), hexKey);
}

TEST_F(UpgraderCheck, AFailedUnpackingIsOneResultLine) {
  MakeZip(home_ / "bin.zip", {{"bin/Pellora", std::string(5000, 'n'), 0100755, /*deflate=*/true}});
  std::string damaged = ReadFile(home_ / "bin.zip");
  upgrader_test::ClaimOneByteMore(damaged, "bin/Pellora");
  server_.answers[kBinUrl] = {200, damaged, ""};
  Answer(update_);
  Status s = Check();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().find('\n'), std::string::npos) << s.error().text();
  const std::string log = LogView::Get().Since();
  EXPECT_TRUE(RE2::PartialMatch(log, "\tUpgrade result: error=[^\n]+, status=ERROR_UNZIPPING\n")) << log;
  EXPECT_EQ(ReadFile(paths_.APPLICATION_PATH + "/bin/Pellora"), "old launcher");
}

TEST_F(UpgraderCheck, ErrorsCarryTheirContext) {
  Answer("<html>maintenance</html>");
  Status s = Check();
  ASSERT_FALSE(s.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix test; the
  // parser's own words after it are left open.
  EXPECT_EQ(s.error().text().rfind("error parsing JSON: ", 0), 0u) << s.error().text();

  // Status 0 with an error text stands for a request that got no HTTP answer at all.
  server_.answers[kCheckUrl] = {0, "", "Could not resolve host"};
  s = Check();
  EXPECT_EQ(s.error().text(), "failed to make request: Could not resolve host");

  // The failing answer from above is still in place, so getting the properties error shows that
  // the version is read before the service is asked.
  unlink(paths_.PROPERTIES_FILE.c_str());
  s = Check();
  EXPECT_EQ(s.error().text(), "failed to read properties file: failed to open properties file: open " +
                                  paths_.PROPERTIES_FILE + ": No such file or directory");
}

TEST_F(UpgraderCheck, RunWithoutTokenChecksTheConfiguredHost) {
  WriteSealed(paths_.CONF, R"({"WebServer":"svc.test","PelloraToken":""})");
  Answer(R"({"representation":{"update":false}})");
  testing::internal::CaptureStdout();
  const int code = RunUpdate(paths_, server_.network(), kNoPause);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(server_.requested, std::vector<std::string>{kCheckUrl});
  const std::string log = LogView::Get().Since();
  for (const char* line : {"UPGRADE START", "Loaded info: svc.test", "Checking for updates...",
                           "Error getting custom domain: invalid parameters", "Update check completed successfully"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(UpgraderCheck, RunWithAConfThatNeverEndsStopsPromptlyWithoutAsking) {
  for (const char* planted : {"fifo", "/dev/zero"}) {
    SCOPED_TRACE(planted);
    unlink(paths_.CONF.c_str());
    if (std::string(planted) == "fifo") ASSERT_EQ(mkfifo(paths_.CONF.c_str(), 0600), 0);
    else ASSERT_EQ(symlink(planted, paths_.CONF.c_str()), 0);
    Answer(update_);
    LogView::Get().Mark();
    const int code = ExitCodeWithin(10, [&] { return RunUpdate(paths_, server_.network(), kNoPause); });
    EXPECT_EQ(code, 0);
    const std::string log = LogView::Get().Since();
    EXPECT_NE(log.find("Error loading info: Application Error 800"), std::string::npos) << log;
    EXPECT_NE(log.find("Error reading configuration file: " + paths_.CONF), std::string::npos) << log;
    EXPECT_EQ(ReadFile(paths_.APPLICATION_PATH + "/bin/Pellora"), "old launcher");
  }
}

// A link planted in the work folder would have the backup emptied, written
// and staged wherever it points: the update stops before touching anything.
TEST_F(UpgraderCheck, PlantedLinksInTheWorkFolderStopTheUpdate) {
  const std::string& app = paths_.APPLICATION_PATH;
  for (const char* linked : {"temp", "temp/bin", "temp/upgrader", "temp/bin.staging", "temp/bin.previous"}) {
    for (bool wholeRun : {false, true}) {
      SCOPED_TRACE(std::string(linked) + (wholeRun ? " (whole run)" : " (check)"));
      (void)files::RemoveTree(app + "/temp");
      (void)files::RemoveTree(home_ / "elsewhere");
      mkdir((home_ / "elsewhere").c_str(), 0700);
      mkdir((home_ / "elsewhere/bin").c_str(), 0700);
      WriteFile(home_ / "elsewhere/bin/precious", "theirs");
      WriteFile(home_ / "elsewhere/precious", "theirs");
      if (std::string(linked) != "temp") mkdir((app + "/temp").c_str(), 0755);
      const std::string link = app + "/" + linked;
      ASSERT_EQ(symlink((home_ / "elsewhere").c_str(), link.c_str()), 0);
      const Snapshot outside = TakeSnapshot(home_ / "elsewhere");
      const Snapshot bin = TakeSnapshot(app + "/bin");
      server_.requested.clear();
      Answer(update_);
      LogView::Get().Mark();
      const std::string refusal = link + " is a symbolic link; remove it so that updates can run";
      if (wholeRun) {
        WriteSealed(paths_.CONF, R"({"WebServer":"svc.test"})");
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunUpdate(paths_, server_.network(), kNoPause), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), refusal + "\n");
        EXPECT_TRUE(server_.requested.empty());
        EXPECT_NE(LogView::Get().Since().find("\tError checking for updates: " + refusal + "\n"), std::string::npos);
      } else {
        Status s = Check();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text(), "failed to upgrade: " + refusal);
        EXPECT_EQ(server_.requested, std::vector<std::string>{kCheckUrl});
      }
      EXPECT_EQ(TakeSnapshot(home_ / "elsewhere"), outside);
      EXPECT_EQ(TakeSnapshot(app + "/bin"), bin);
    }
  }
}

TEST_F(UpgraderCheck, RunEndsWithOneWhenTheCheckFails) {
  WriteSealed(paths_.CONF, R"({"WebServer":"svc.test"})");
  Answer("not json");
  testing::internal::CaptureStdout();
  const int code = RunUpdate(paths_, server_.network(), kNoPause);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("error parsing JSON: "), std::string::npos) << out;
  EXPECT_NE(LogView::Get().Since().find("Error checking for updates: error parsing JSON: "), std::string::npos);
}

TEST_F(UpgraderCheck, SecondRunLeavesTheDirectoryToTheFirst) {
  WriteSealed(paths_.CONF, R"({"WebServer":"svc.test"})");
  Answer(update_);
  Result<std::optional<UpdateLock>> held = UpdateLock::TryAcquire(paths_.APPLICATION_PATH);
  ASSERT_TRUE(held.ok() && held->has_value());
  EXPECT_EQ(RunUpdate(paths_, server_.network(), kNoPause), 0);
  EXPECT_TRUE(server_.requested.empty());
  EXPECT_NE(LogView::Get().Since().find("Another update is running"), std::string::npos);
  EXPECT_EQ(ReadFile(paths_.APPLICATION_PATH + "/bin/Pellora"), "old launcher");
}

}  // namespace
}  // namespace pellora::upgrader
