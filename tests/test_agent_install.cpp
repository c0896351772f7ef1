// The install step as the launcher runs it: the agent's programs are
// executable as they are written, the outcome and console lines are those of
// a walk of bin and Service after the unpacking, the lines go out in a few
// writes, and a package whose files come in no order of folder lands whole.
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <sstream>
#include <streambuf>

#include "launcher/agent/agent_install.h"
#include "launcher/agent/exec_permissions.h"
#include "launcher/agent/package_unpack.h"
#include "test_unpack_package.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::PackageEntries;

// Sets the umask for one block.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

// A console that counts the writes reaching it.
class CountingConsole : private std::streambuf, public std::ostream {
 public:
  CountingConsole() : std::ostream(this) {}
  std::string text;
  int writes = 0;

 private:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<size_t>(n));
    return n;
  }
  int overflow(int c) override {
    if (c != std::streambuf::traits_type::eof()) text.push_back(static_cast<char>(c));
    return c;
  }
  int sync() override {
    ++writes;
    return 0;
  }
};

// The install step on `package`, downloaded beside the agent directory
// `agent`: true when it installed.
bool Install(const std::string& package, const fs::path& agent, std::ostream& console, std::ostream& out) {
  const fs::path file = agent.string() + ".tar.gz";
  WriteFile(file, package);
  return pellora::agent::InstallPackageFile(file.string(), agent.string(), "", console, out).end ==
         pellora::agent::InstallOutcome::End::Installed;
}

// Each path below `dir` with its permission bits (links: their own, "l").
std::map<std::string, std::string> Modes(const fs::path& dir) {
  std::map<std::string, std::string> modes;
  for (const std::string& rel : ListTree(dir)) {
    struct stat st {};
    ::lstat((dir / rel).c_str(), &st);
    modes[rel] = S_ISLNK(st.st_mode) ? "l" : std::to_string(st.st_mode & 07777);
  }
  return modes;
}

class AgentInstallTest : public TempDirTest {
 protected:
  // An agent directory as an earlier install and session left it.
  fs::path EarlierAgent(const std::string& name) {
    const fs::path agent = root_ / name / ".drevik";
    WriteFile(agent / "Drevik/bin/Drevik", "agent v1");
    fs::permissions(agent / "Drevik/bin/Drevik", fs::perms(0600));
    WriteFile(agent / "Drevik/bin/Settings.json", "{\"SessionToken\":\"t\"}");
    fs::permissions(agent / "Drevik/bin/Settings.json", fs::perms(0600));
    WriteFile(agent / "Drevik/bin/own/cache", "the agent's own");
    fs::permissions(agent / "Drevik/bin/own/cache", fs::perms(0600));
    fs::permissions(agent / "Drevik/bin/own", fs::perms(0700));
    fs::create_directories(agent / "Drevik/bin/old");
    fs::permissions(agent / "Drevik/bin/old", fs::perms(0700));  // the package writes into it
    fs::permissions(agent / "Drevik/bin", fs::perms(0700));
    fs::create_symlink(agent / "Drevik/bin/Drevik", agent / "Drevik/bin/link");
    return agent;
  }

  // `intoOld`: with a file for the earlier agent's folder Drevik/bin/old,
  // which the package does not bring.
  static std::string Package(bool intoOld = true) {
    std::vector<TarItem> items = {Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", "agent v2"),
                  File("Drevik/bin/B", "B"), File("Drevik/bin/_", "_"), Dir("Drevik/bin/a-c/"),
                  File("Drevik/bin/a-c/y", "y"), Dir("Drevik/bin/a/"), Dir("Drevik/bin/a/b/"),
                  File("Drevik/bin/a/b/z", "z"), File("Drevik/bin/a/x", "x"),
                  TarItem("Drevik/bin/planted", '2', "", "/etc/passwd"), Dir("Drevik/Service/deep/"),
                  File("Drevik/Service/deep/run.sh", "#!/bin/sh\n"), File("Drevik/readme", "r"),
                  File("version", "AGENT_VERSION=2\n")};
    if (intoOld) items.push_back(File("Drevik/bin/old/new", "n"));
    return TarGz(items);
  }
};

// What the launcher did before: the whole unpacking, then a walk of each
// exec directory. The install step must leave the same and say the same,
// over an earlier agent (its files placed one by one) and into an empty
// agent directory (the package's folder moved in whole).
TEST_F(AgentInstallTest, LeavesAndPrintsWhatAWalkAfterTheUnpackingDid) {
  for (mode_t mask : {mode_t{022}, mode_t{077}})
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(testing::Message() << "umask " << mask << (earlier ? ", over an earlier agent" : ", first install"));
      fs::remove_all(root_);
      fs::create_directories(root_);
      UmaskScope scope(mask);
      const std::string package = Package(/*intoOld=*/earlier);
      auto agentDir = [&](const std::string& name) {
        if (earlier) return EarlierAgent(name);
        fs::create_directories(root_ / name / ".drevik");
        return root_ / name / ".drevik";
      };

      const fs::path walked = agentDir("walked");
      std::ostringstream unpackLines, walkLines;
      PackageEntries unpacked;
      ASSERT_TRUE(agent_test::UnpackPackage(package.data(), package.size(), walked.string(), unpackLines,
                                                &unpacked));
      for (const char* sub : {"Drevik/bin", "Drevik/Service"})
        pellora::agent::SetExecPermissionsUnder(walked.string(), sub, unpacked, walkLines);

      const fs::path installed = agentDir("installed");
      std::ostringstream console;
      CountingConsole out;
      ASSERT_TRUE(Install(package, installed, console, out))
          << console.str();

      std::string expected = walkLines.str();
      for (size_t at; (at = expected.find(walked.string())) != std::string::npos;)
        expected.replace(at, walked.string().size(), installed.string());
      EXPECT_EQ(out.text, expected);
      EXPECT_EQ(Modes(installed), Modes(walked));
      EXPECT_EQ(ListTree(installed), ListTree(walked));  // no staging folder left
      if (!earlier) continue;
      EXPECT_EQ(ModeOf(installed / "Drevik/bin/Settings.json"), 0600u);
      EXPECT_EQ(ModeOf(installed / "Drevik/bin/own"), 0700u);
      EXPECT_EQ(ModeOf(installed / "Drevik/bin/old"), 0755u);
    }
}

// Nothing of bin and Service is walked again: the files the package brings
// there, new or replacing others, are executable once it is unpacked,
// whatever the umask; what lies elsewhere is made as before.
TEST_F(AgentInstallTest, TheAgentsProgramsAreExecutableAsTheyAreUnpacked) {
  struct Row {
    mode_t mask;
    unsigned elsewhere;  // a new file outside bin and Service
  };
  for (const Row& row : {Row{022, 0644}, Row{077, 0600}, Row{0, 0666}}) {
    SCOPED_TRACE(row.mask);
    fs::remove_all(root_);
    UmaskScope scope(row.mask);
    const fs::path agent = EarlierAgent("agent");
    WriteFile(agent / "Drevik/Service/deep/run.sh", "old");
    fs::permissions(agent / "Drevik/Service/deep/run.sh", fs::perms(0640));
    const std::string package = Package();
    std::ostringstream lines;
    ASSERT_TRUE(agent_test::UnpackPackage(package.data(), package.size(), agent.string(), lines)) << lines.str();
    for (const char* p : {"Drevik/bin/Drevik", "Drevik/bin/B", "Drevik/bin/a/b/z", "Drevik/bin/old/new",
                          "Drevik/Service/deep/run.sh"})
      EXPECT_EQ(ModeOf(agent / p), 0755u) << p;
    EXPECT_EQ(ModeOf(agent / "Drevik/readme"), row.elsewhere);
    EXPECT_EQ(ModeOf(agent / "Drevik/bin/Settings.json"), 0600u);
    EXPECT_EQ(ModeOf(agent / "Drevik/bin/own/cache"), 0600u);
  }
}

// Thousands of lines, a few writes: the console is not flushed per file.
TEST_F(AgentInstallTest, ThePermissionLinesGoOutInBatches) {
  std::vector<TarItem> items = {Dir("Drevik/"), Dir("Drevik/bin/")};
  for (int i = 0; i < 3000; ++i) items.push_back(File("Drevik/bin/f" + std::to_string(i), "x"));
  const fs::path agent = root_ / ".drevik";
  fs::create_directories(agent);
  std::ostringstream console;
  CountingConsole out;
  ASSERT_TRUE(Install(TarGz(items), agent, console, out));
  EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 3001);
  EXPECT_LE(out.writes, 8);
}

// Files of many hundred folders in no order of folder, past the number of
// folders kept open, with one folder written to between all the others:
// every file lands whole where it belongs, also when the process may hold
// fewer descriptors than there are folders (the folders kept open follow
// the limit rather than exhausting it).
TEST_F(AgentInstallTest, APackageWhoseFilesComeInNoOrderOfFolderLandsWhole) {
  constexpr int kFolders = 700, kFiles = 4000;
  std::vector<TarItem> items = {Dir("Drevik/"), Dir("Drevik/bin/"), Dir("Drevik/bin/hot/")};
  auto folder = [](int d) { return "Drevik/bin/p" + std::to_string(d % 35) + "/f" + std::to_string(d); };
  for (int d = 0; d < kFolders; ++d) items.push_back(Dir(folder(d) + "/"));
  std::mt19937 gen(5);
  std::map<std::string, std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = i % 2 ? "Drevik/bin/hot/h" + std::to_string(i)
                                   : folder(static_cast<int>(gen() % kFolders)) + "/i" + std::to_string(i);
    items.push_back(File(name, name));
    expected[name] = name;
  }
  const std::string package = TarGz(items);

  struct rlimit had {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &had), 0);
  const struct {
    const char* name;
    rlim_t descriptors;  // 0: the limit the process has
  } cases[] = {{"the process's own limit", 0}, {"a limit below the folders' number", 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.descriptors != 0 && had.rlim_max < c.descriptors) continue;
    struct rlimit low = had;
    if (c.descriptors != 0) low.rlim_cur = c.descriptors;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const fs::path agent = root_ / (std::string(".drevik-") + std::to_string(c.descriptors));
    fs::create_directories(agent);
    std::ostringstream console, out;
    const bool installed =
        Install(package, agent, console, out);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &had), 0);
    ASSERT_TRUE(installed) << console.str();
    size_t files = 0;
    for (const std::string& rel : ListTree(agent)) {
      if (!fs::is_regular_file(agent / rel)) continue;
      ++files;
      ASSERT_TRUE(expected.count(rel)) << "not of the package: " << rel;
      EXPECT_EQ(ReadFile(agent / rel), rel);
      EXPECT_EQ(ModeOf(agent / rel), 0755u) << rel;
    }
    EXPECT_EQ(files, expected.size());
  }
}

}  // namespace
