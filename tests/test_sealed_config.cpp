// The sealed configuration file: cipher, load errors, atomic 0600 saves that
// survive kills and failures, and the sealconf tool on the same files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "internal/atomicfile/atomic_file.h"
#include "internal/customerrecord/customer_info.h"
#include "internal/deployment/deployment.h"
#include "internal/sealedconf/seal_cipher.h"
#include "internal/sealedconf/sealed_file.h"
#include "launcher/config/config_store.h"
#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"
#include "test_files.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;
using sealedconf::Decrypt;
using sealedconf::Encrypt;
using sealedconf::Key;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes go straight into the file, with no temporary and no mode set, so tests can plant
// damaged or hand-made content.
void WriteRaw(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The process log goes to a file of its own, so tests can read its lines.
class LogEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    temp.emplace("record-log");
    dir = temp->path();
    ASSERT_TRUE(logger::SetLogDir(dir, "support.log", "test").ok());
  }
  void TearDown() override { temp.reset(); }
  static inline std::optional<test_files::TempDir> temp;
  static inline std::string dir;
};
// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const g_log = testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string LogFile() { return LogEnvironment::dir + "/support.log"; }
// Take this size before the action under test and hand it to LogSince() afterwards; that way lines
// from earlier tests don't count.
size_t LogSize() { return ReadFile(LogFile()).size(); }
std::string LogSince(size_t offset) {
  std::string all = ReadFile(LogFile());
  return offset < all.size() ? all.substr(offset) : "";
}

// The values include characters that JSON writers often treat specially: quotes, angle brackets,
// an ampersand, the line separator U+2028 and a two-byte letter. A round trip through the file has
// to bring them all back unchanged.
CustomerInfo Sample() {
  CustomerInfo r;
  r.Name = "Ann <admin> & \"co\"";
  r.Company = "Acme \xE2\x80\xA8 GmbH";
  r.Email = "ann@example.org";
  r.Language = "en";
  r.PelloraToken = "tok-0123456789";
  r.SessionDigest = "digest";
  r.DC = "eu";
  r.WebServer = "support.example.org";
  r.PathForPellora = "pellora";
  r.ActiveSessionKey = "123456789";
  r.Title = "Z\xC3\xBCrich";
  return r;
}

// XOR with a nonzero value always changes the byte, so this key is sure to differ from the
// configured one while having the same length.
Key OtherKey() {
  Key k = deployment::ConfKey();
  k[0] ^= 0x5a;
  return k;
}

// ---------------------------------------------------------------- cipher

TEST(SealCipher, RoundTripsAnySizeWithFreshNonceAndFixedOverhead) {
  const Key& key = deployment::ConfKey();
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{1000}, size_t{300000}}) {
    std::string plain(n, '\0');
    // The multiplier is odd, so the pattern runs through all 256 byte values before it repeats: 7,
    // 138, then 269 which wraps to 13. The longer texts therefore include zero bytes and bytes
    // above 127.
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 131 + 7);
    Result<std::string> a = Encrypt(plain, key), b = Encrypt(plain, key);
    ASSERT_TRUE(a.ok() && b.ok());
    // The overhead is the 12-byte nonce in front plus 16 more bytes for authentication, so an
    // empty text seals to 28 bytes and one of 15 bytes to 43.
    EXPECT_EQ(a->size(), n + 28);
    EXPECT_NE(a->substr(0, 12), b->substr(0, 12));
    EXPECT_NE(*a, *b);
    Result<std::string> opened = Decrypt(*a, key);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(*opened, plain);
  }
}

TEST(SealCipher, ShortInputsFailWithTheirOwnErrors) {
  const std::string sealed = Encrypt("", deployment::ConfKey()).value();
  ASSERT_EQ(sealed.size(), 28u);
  // Lengths 0 to 11 can't even hold the nonce and get their own error. Lengths 12 to 27 have a
  // nonce but an incomplete tag, so they fail as authentication errors.
  for (size_t n = 0; n < sealed.size(); ++n) {
    Result<std::string> r = Decrypt(sealed.substr(0, n), deployment::ConfKey());
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().text(), n < 12 ? "ciphertext too short" : "cipher: message authentication failed") << n;
  }
}

TEST(SealCipher, EveryChangedByteAndAnotherKeyFailAuthentication) {
  const Key& key = deployment::ConfKey();
  const std::string sealed = Encrypt("{\"name\":\"Ann\"}", key).value();
  // The text is 14 bytes long and its sealed form 42, so the loop touches the nonce, the encrypted
  // text and the tag. One changed bit in any of them must be enough to fail.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    Result<std::string> r = Decrypt(bad, key);
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error().text(), "cipher: message authentication failed");
    // A failure leaves the reused context fit for the next message.
    ASSERT_TRUE(Decrypt(sealed, key).ok()) << i;
  }
  Result<std::string> r = Decrypt(sealed, OtherKey());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "cipher: message authentication failed");
  // Extra data at the end must not be ignored either.
  EXPECT_FALSE(Decrypt(sealed + "x", key).ok());
}

TEST(SealCipher, AlternatingKeysAndThreadsNeverMixUp) {
  const Key a = deployment::ConfKey(), b = OtherKey();
  auto work = [&](int id) {
    for (int i = 0; i < 200; ++i) {
      // The key changes with every message, and threads with neighbouring ids use opposite keys
      // for the same i. Thread 0 starts with b, thread 1 with a. State kept from the previous key,
      // or shared between threads, would make a decryption go wrong.
      const Key& k = (i + id) % 2 ? a : b;
      const Key& wrong = (i + id) % 2 ? b : a;
      std::string plain = "thread " + std::to_string(id) + " message " + std::to_string(i);
      Result<std::string> s = Encrypt(plain, k);
      // The wrong key is tried first, so the right key has to work directly after a failure under
      // the other one.
      if (!s.ok() || Decrypt(*s, wrong).ok()) return false;
      Result<std::string> o = Decrypt(*s, k);
      if (!o.ok() || *o != plain) return false;
    }
    return true;
  };
  std::vector<std::thread> threads;
  // The elements are char because vector<bool> packs its values into shared bytes, and threads
  // writing neighbouring elements would then race.
  std::vector<char> ok(4, 0);
  // `t` is captured by value since the loop goes on changing it while the thread runs. Results are
  // only read after every join.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { ok[t] = work(t); });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << t;
}

// ---------------------------------------------------------------- files

class ConfigFileTest : public testing::Test {
 protected:
  void SetUp() override {
    paths::CONF = dir_ + "/conf";
  }
  void TearDown() override { paths::CONF.clear(); }

  // A failed assertion here ends only this helper, not the calling test; the failure is still
  // recorded.
  void SealInto(const std::string& path, std::string_view text, const Key& key = deployment::ConfKey()) {
    Result<std::string> sealed = Encrypt(text, key);
    ASSERT_TRUE(sealed.ok());
    WriteRaw(path, *sealed);
  }
  // The mask drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky. If stat fails, the failure is recorded and the zeroed struct yields 0.
  static mode_t Mode(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Anything besides conf counts, including dot files, which is how the temporaries of a save are
  // named.
  std::vector<std::string> Strays() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "conf") names.push_back(e.path().filename().string());
    return names;
  }

  const test_files::TempDir temp_{"record-conf"};
  const std::string dir_ = temp_.path();
};

TEST_F(ConfigFileTest, SavedRecordLoadsBackAndEachSaveHasANewNonce) {
  const size_t log = LogSize();
  ASSERT_TRUE(SaveConfig(Sample()).ok());
  const std::string first = ReadFile(paths::CONF);
  ASSERT_TRUE(SaveConfig(Sample()).ok());
  const std::string second = ReadFile(paths::CONF);
  // The same record gives the same length both times, while the new nonce makes the bytes differ.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), EncodeCustomerInfo(Sample()).size() + 28);

  // The stored text is exactly the record's JSON text.
  EXPECT_EQ(Decrypt(first, deployment::ConfKey()).value(), EncodeCustomerInfo(Sample()));
  LoadedConfig loaded = LoadConfig(paths::CONF);
  ASSERT_TRUE(loaded.status.ok()) << loaded.status.text();
  EXPECT_EQ(loaded.record, Sample());

  const std::string lines = LogSince(log);
  EXPECT_NE(lines.find("Config file saved"), std::string::npos) << lines;
  // A save may be logged, but not the token, the session key or the digest it stores.
  for (const char* secret : {"tok-0123456789", "123456789", "digest"})
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
}

TEST_F(ConfigFileTest, ConfIsOwnerOnlyWhenNewAndWhenItWasWider) {
  // With no umask to help, the 0600 checked below has to come from the save itself.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(SaveConfig(Sample()).ok());
  EXPECT_EQ(Mode(paths::CONF), 0600);
  // The second save must narrow a file that already exists with wider permissions, not carry its
  // old mode over.
  ASSERT_EQ(::chmod(paths::CONF.c_str(), 0644), 0);
  ASSERT_TRUE(SaveConfig(CustomerInfo{}).ok());
  ::umask(old);
  EXPECT_EQ(Mode(paths::CONF), 0600);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(ConfigFileTest, UnreadableFileIsError800WithEmptyRecord) {
  // The two paths fail at different steps: the missing file can't be opened, while a directory can
  // be opened for reading but not read.
  for (const std::string& path : {dir_ + "/missing", dir_}) {
    LoadedConfig loaded = LoadConfig(path);
    ASSERT_FALSE(loaded.status.ok()) << path;
    EXPECT_EQ(loaded.status.error().text(), "Application Error 800");
    EXPECT_EQ(loaded.record, CustomerInfo{});
  }
}

TEST_F(ConfigFileTest, DataThatCannotBeOpenedIsError600AndLogged) {
  const std::string good = Encrypt(EncodeCustomerInfo(Sample()), deployment::ConfKey()).value();
  struct Case {
    std::string bytes;
    std::string cause;
  };
  std::vector<Case> cases;
  // The cut at 12 bytes separates the two causes: 11 bytes are too short for a nonce, while 12
  // hold the nonce and nothing else.
  for (size_t n : {0, 1, 11}) cases.push_back({good.substr(0, n), "ciphertext too short"});
  for (size_t n : {12, 20, 27}) cases.push_back({good.substr(0, n), "cipher: message authentication failed"});
  // These positions are the first and last nonce byte, the first byte after the nonce, one in the
  // middle and the very last byte.
  for (size_t i : {size_t{0}, size_t{11}, size_t{12}, good.size() / 2, good.size() - 1}) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    cases.push_back({bad, "cipher: message authentication failed"});
  }
  cases.push_back({Encrypt(EncodeCustomerInfo(Sample()), OtherKey()).value(), "cipher: message authentication failed"});

  for (const Case& c : cases) {
    WriteRaw(paths::CONF, c.bytes);
    const size_t log = LogSize();
    LoadedConfig loaded = LoadConfig(paths::CONF);
    ASSERT_FALSE(loaded.status.ok()) << c.bytes.size();
    EXPECT_EQ(loaded.status.error().text(), "Application Error 600");
    EXPECT_EQ(loaded.record, CustomerInfo{});
    const std::string lines = LogSince(log);
    EXPECT_NE(lines.find("ERROR"), std::string::npos) << lines;
    // The user sees only the numbered error; the cause goes to the log. The trailing line end in
    // the search makes sure that the cause closes its line.
    EXPECT_NE(lines.find("Error decrypting data: " + c.cause + "\n"), std::string::npos) << lines;
  }
}

TEST_F(ConfigFileTest, OpenedTextOfTheWrongShapeIsError700WithPartialRecord) {
  // The name has the wrong type, yet the email after it is still read, so the caller gets an error
  // together with a usable part of the record.
  SealInto(paths::CONF, R"({"name":5,"email":"a"})");
  LoadedConfig loaded = LoadConfig(paths::CONF);
  ASSERT_FALSE(loaded.status.ok());
  EXPECT_EQ(loaded.status.error().text(), "Application Error 700");
  CustomerInfo expected;
  expected.Email = "a";
  EXPECT_EQ(loaded.record, expected);

  // These seal and open correctly but are not a complete JSON object. The last one lacks its
  // closing brace, and even its finished name member must not reach the record.
  for (const char* text : {"", "not json", "[]", R"({"name":"Ann")"}) {
    SealInto(paths::CONF, text);
    loaded = LoadConfig(paths::CONF);
    ASSERT_FALSE(loaded.status.ok()) << text;
    EXPECT_EQ(loaded.status.error().text(), "Application Error 700") << text;
    EXPECT_EQ(loaded.record, CustomerInfo{}) << text;
  }
}

TEST_F(ConfigFileTest, LenientTextsLoadWithoutError) {
  // Member order, letter case, unknown members and a null value are all accepted. A null leaves
  // its field empty, and a bare null text gives an empty record.
  struct Case {
    const char* text;
    CustomerInfo expected;
  };
  CustomerInfo ann;
  ann.Name = "Ann";
  ann.WebServer = "h.example.org";
  const Case cases[] = {
      {R"({"WebServer":"h.example.org","name":"Ann"})", ann},
      {R"({"NAME":"Ann","webserver":"h.example.org"})", ann},
      {R"({"name":"Ann","WebServer":"h.example.org","future":{"x":[1]},"count":3})", ann},
      {R"({"name":"Ann","WebServer":"h.example.org","title":null})", ann},
      {"null", CustomerInfo{}},
  };
  for (const Case& c : cases) {
    SealInto(paths::CONF, c.text);
    LoadedConfig loaded = LoadConfig(paths::CONF);
    EXPECT_TRUE(loaded.status.ok()) << c.text << ": " << loaded.status.text();
    EXPECT_EQ(loaded.record, c.expected) << c.text;
  }
}

// Runs `body` in a child process and returns the text it hands back.
std::string InChild(const std::function<std::string()>& body) {
  // The child can drop rights or set limits without affecting the test process, and it leaves
  // through _exit so that it doesn't run the parent's cleanup. Its only result is the text, which
  // the parent checks.
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string out = body();
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  // The parent has closed its own write end, otherwise read would never report the end. It reads
  // everything before it waits, because a child with more text than the pipe holds would block.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(ConfigFileTest, SaveIntoReadOnlyDirectoryFailsAndKeepsTheOldConf) {
  ASSERT_TRUE(SaveConfig(Sample()).ok());
  const std::string before = ReadFile(paths::CONF);
  // Creating or renaming a file needs write permission on the directory, not on conf itself, so
  // this stops the save at its first step.
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  // Without its capabilities root obeys the permission bits like anyone else.
  std::string result = InChild([] {
    // Version 3 of this call expects two data blocks; both are zeroed here, which clears every
    // capability. A pid of 0 means the caller itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ::syscall(SYS_capset, &header, data);
    // If the directory can still be written to, the save would succeed and the test would prove
    // nothing, so the child asks for a skip.
    if (::access(fs::path(paths::CONF).parent_path().c_str(), W_OK) == 0) return std::string("SKIP");
    CustomerInfo other;
    other.Name = "Bob";
    return SaveConfig(other).text();
  });
  if (result == "SKIP") GTEST_SKIP() << "directory stays writable here";
  // rfind with position 0 tests for a prefix; the rest of the temporary's name differs between
  // saves and isn't compared.
  EXPECT_EQ(result.rfind("error opening config file for writing: open " + dir_ + "/.conf.tmp-", 0), 0u) << result;
  EXPECT_NE(result.find(std::strerror(EACCES)), std::string::npos) << result;
  EXPECT_EQ(ReadFile(paths::CONF), before);
  EXPECT_EQ(LoadConfig(paths::CONF).record, Sample());
  EXPECT_TRUE(Strays().empty());
}

TEST_F(ConfigFileTest, FailedWriteKeepsTheOldConfAndLeavesNoTemporary) {
  ASSERT_TRUE(SaveConfig(Sample()).ok());
  const std::string before = ReadFile(paths::CONF);
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::string result = InChild([] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit raises SIGXFSZ, which would kill the child. Since it is ignored, write
    // fails with EFBIG instead and SaveConfig() can report it.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    CustomerInfo big = Sample();
    // The long title pushes the sealed text far past the 64 bytes allowed.
    big.Title.assign(4096, 't');
    return SaveConfig(big).text();
  });
  EXPECT_EQ(result.rfind("error encoding JSON: write " + dir_ + "/.conf.tmp-", 0), 0u) << result;
  EXPECT_NE(result.find(std::strerror(EFBIG)), std::string::npos) << result;
  EXPECT_EQ(ReadFile(paths::CONF), before);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(ConfigFileTest, MissingDirectoryIsAnOpenError) {
  // A save does not create missing directories; it fails when it opens the temporary next to the
  // target.
  paths::CONF = dir_ + "/gone/conf";
  Status s = SaveConfig(Sample());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("error opening config file for writing: open " + dir_ + "/gone/.conf.tmp-", 0), 0u)
      << s.error().text();
}

// The record a saving child writes as its n-th save; sizes vary so a torn
// file could not pass for another record.
CustomerInfo Numbered(unsigned long n) {
  CustomerInfo r = Sample();
  // The title carries n, so a loaded record tells which save it came from and can be rebuilt whole
  // for comparison. For n = 1000000 the name is 100 + 1 * 700 = 800 letters 'o' and the digest 1 *
  // 2000 letters.
  r.Title = std::to_string(n);
  r.Name.assign(100 + (n % 7) * 700, static_cast<char>('a' + n % 26));
  r.SessionDigest.assign((n % 3) * 2000, 'd');
  return r;
}

TEST_F(ConfigFileTest, KilledSaveNeverLeavesATornConf) {
  // The first child may be killed before it has saved anything, so a valid file has to be there
  // already.
  ASSERT_TRUE(SaveConfig(Numbered(0)).ok());
  std::mt19937 random(std::random_device{}());
  unsigned long newest = 0;
  for (int round = 1; round <= 150; ++round) {
    // Each round counts from its own million. A child lives only milliseconds, so its numbers stay
    // below the next round's start and a newer save always has the larger number.
    const unsigned long base = static_cast<unsigned long>(round) * 1000000;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child stops by itself after 20 seconds, so it doesn't run on if the parent ends before
      // killing it.
      const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (unsigned long n = base; std::chrono::steady_clock::now() < stop; ++n) (void)SaveConfig(Numbered(n));
      ::_exit(0);
    }
    // A random wait below 8 ms lets the kill land at different points of a save from round to
    // round.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Waiting makes sure the child is gone before the file is read, so no save is still under way.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    LoadedConfig loaded = LoadConfig(paths::CONF);
    ASSERT_TRUE(loaded.status.ok()) << "round " << round << ": " << loaded.status.text();
    const unsigned long n = std::stoul(loaded.record.Title);
    ASSERT_EQ(loaded.record, Numbered(n)) << "round " << round;
    // Equal is allowed: a child killed before its first finished save leaves the previous round's
    // record in place.
    ASSERT_GE(n, newest) << "round " << round;
    newest = n;
    ASSERT_EQ(Mode(paths::CONF), 0600);
  }
  // The children did get their saves through, so kills did land mid-loop.
  EXPECT_GT(newest, 0u);

  // Temporaries of killed saves are swept by a later save once they are old.
  for (const std::string& name : Strays()) {
    // Both the access and the modification time go back an hour, so the test need not wait for the
    // temporaries to grow old.
    timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, 0), 0);
  }
  ASSERT_TRUE(SaveConfig(Numbered(1)).ok());
  EXPECT_TRUE(Strays().empty());
}

// ---------------------------------------------------------------- sealconf

struct ToolRun {
  // The exit code, or -1 if the tool could not be started or did not exit normally.
  int status;
  std::string out;
};
ToolRun RunTool(const std::string& args) {
  // popen hands the command to a shell, so callers can put redirections into `args`. Only standard
  // output is captured unless they do.
  const std::string cmd = std::string(SEALCONF_PATH) + " " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(ConfigFileTest, SealconfOpensWhatTheLauncherSavedAndSealsWhatItLoads) {
  ASSERT_TRUE(SaveConfig(Sample()).ok());
  ToolRun opened = RunTool("open " + paths::CONF);
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.out, EncodeCustomerInfo(Sample()));

  const std::string json = dir_ + "/in.json", sealed = dir_ + "/sealed";
  // Sealing succeeds although the name has the wrong type; that is noticed only on loading, as
  // error 700 with the email kept.
  WriteRaw(json, R"({"name":5,"email":"a"})");
  ASSERT_EQ(RunTool("seal " + json + " " + sealed).status, 0);
  EXPECT_EQ(Mode(sealed), 0600);
  LoadedConfig loaded = LoadConfig(sealed);
  EXPECT_EQ(loaded.status.text(), "Application Error 700");
  EXPECT_EQ(loaded.record.Email, "a");

  // Seven bytes are too few for a nonce, so this is the 600 case seen through the tool.
  WriteRaw(sealed, "garbage");
  ToolRun bad = RunTool("open " + sealed + " 2>&1");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("Application Error 600"), std::string::npos) << bad.out;
  EXPECT_EQ(RunTool("open " + dir_ + "/missing 2>/dev/null").status, 1);
  // Only a redirection is passed here, so the tool runs with no arguments at all and must fail.
  EXPECT_EQ(RunTool("2>/dev/null").status, 1);
}

}  // namespace
}  // namespace pellora
