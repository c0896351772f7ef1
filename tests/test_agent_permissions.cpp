// Making the agent's files executable: order, links left alone, missing
// directories silent, only what the package brought, and the bits after a
// real unpacking.
#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>

#include "internal/fd/unique_fd.h"
#include "launcher/agent/exec_permissions.h"
#include "launcher/agent/package_unpack.h"
#include "test_unpack_package.h"
#include "test_agent_support.h"

namespace {

using namespace agent_test;
using pellora::agent::PackageEntries;
using pellora::agent::SetExecPermissionsUnder;
using pellora::agent::WalkEntry;
using pellora::agent::WalkNoFollow;

PackageEntries Brought(std::initializer_list<const char*> rels) {
  PackageEntries entries;
  for (const char* r : rels) entries.Add(r);
  return entries;
}

class AgentPermissionsTest : public TempDirTest {
 protected:
  std::string Walk(const fs::path& base, const std::string& rel, const PackageEntries& brought) {
    std::ostringstream out;
    SetExecPermissionsUnder(base.string(), rel, brought, out);
    return out.str();
  }
};

TEST_F(AgentPermissionsTest, WalksParentsFirstInByteOrderWithoutFollowingLinks) {
  const fs::path bin = root_ / "bin";
  WriteFile(bin / "b/x", "x");
  WriteFile(bin / "a", "a");
  WriteFile(bin / "B", "B");
  WriteFile(bin / "_", "_");
  WriteFile(root_ / "elsewhere/target", "t");
  fs::permissions(root_ / "elsewhere/target", fs::perms(0600));
  fs::permissions(bin / "b/x", fs::perms(0600));
  fs::permissions(bin / "b", fs::perms(0700));
  fs::create_symlink(root_ / "elsewhere/target", bin / "link");
  fs::create_directory_symlink(root_ / "elsewhere", bin / "dirlink");

  const std::string b = bin.string();
  EXPECT_EQ(Walk(root_, "bin", Brought({"bin", "bin/b", "bin/b/x", "bin/a", "bin/B", "bin/_"})),
            "Set dir permission for " + b + "\n" +
                           "Set file permission for " + b + "/B\n" +
                           "Set file permission for " + b + "/_\n" +
                           "Set file permission for " + b + "/a\n" +
                           "Set dir permission for " + b + "/b\n" +
                           "Set file permission for " + b + "/b/x\n");
  for (const char* p : {"", "B", "_", "a", "b", "b/x"}) EXPECT_EQ(ModeOf(bin / p), 0755u) << p;
  EXPECT_EQ(ModeOf(root_ / "elsewhere/target"), 0600u);
  EXPECT_TRUE(fs::is_symlink(bin / "link"));
}

TEST_F(AgentPermissionsTest, OnlyWhatThePackageBroughtIsWidened) {
  const fs::path bin = root_ / "Drevik/bin";
  struct Case {
    const char* rel;
    unsigned before;
    bool brought;
    unsigned after;
  } cases[] = {
      {"Drevik/bin/Drevik", 0644, true, 0755},
      {"Drevik/bin/made-under-umask-077", 0600, true, 0755},
      {"Drevik/bin/Settings.json", 0600, false, 0600},  // the launcher's, with the session token
      {"Drevik/bin/agent-state", 0640, false, 0640},    // the agent's own
      {"Drevik/bin/own/cache", 0600, false, 0600},
      {"Drevik/bin/lib/plugin.so", 0644, true, 0755},
  };
  PackageEntries brought;
  for (const Case& c : cases) {
    WriteFile(root_ / c.rel, "x");
    fs::permissions(root_ / c.rel, fs::perms(c.before));
    if (c.brought) brought.Add(c.rel);
  }
  fs::permissions(bin / "own", fs::perms(0700));  // a directory of the agent's own
  fs::permissions(bin / "lib", fs::perms(0700));  // made by the unpacking only as a parent
  const std::string printed = Walk(root_, "Drevik/bin", brought);
  for (const Case& c : cases) {
    EXPECT_EQ(ModeOf(root_ / c.rel), c.after) << c.rel;
    EXPECT_EQ(printed.find((root_ / c.rel).string() + "\n") != std::string::npos, c.brought) << printed;
  }
  EXPECT_EQ(ModeOf(bin / "own"), 0700u);
  EXPECT_EQ(ModeOf(bin / "lib"), 0755u);
  EXPECT_EQ(ModeOf(bin), 0755u);
}

TEST_F(AgentPermissionsTest, ATreeTwentyThousandDirectoriesDeepIsWalkedWithoutRecursion) {
  constexpr int kLevels = 20000;
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  WriteFile(bin / "zz", "last");
  {
    pellora::UniqueFd at(::open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kLevels; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0);
      at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at.valid());
    }
  }
  size_t dirs = 0, files = 0;
  pellora::Status walked = WalkNoFollow(bin.string(), "", [&](const WalkEntry& e, const pellora::Status& st) {
    if (!st) return st;
    (S_ISDIR(e.info.st_mode) ? dirs : files)++;
    return pellora::Status::Ok();
  });
  EXPECT_TRUE(walked.ok()) << walked.text();
  EXPECT_EQ(dirs, size_t(kLevels) + 1);
  EXPECT_EQ(files, 1u);

  // Removed a level at a time: the whole path is longer than the calls take.
  const fs::path moved = root_ / "peeled";
  while (fs::is_directory(bin / "d")) {
    fs::rename(bin / "d", moved);
    fs::remove_all(bin);
    fs::rename(moved, bin);
  }
}

TEST_F(AgentPermissionsTest, AMissingDirectoryIsSilent) {
  EXPECT_EQ(Walk(root_, "Drevik/Service", Brought({"Drevik/Service"})), "");
  fs::create_directories(root_ / "Drevik");
  EXPECT_EQ(Walk(root_, "Drevik/Service", Brought({"Drevik/Service"})), "");
}

TEST_F(AgentPermissionsTest, ALinkOnTheWayDownIsNotFollowed) {
  const fs::path elsewhere = root_ / "elsewhere";
  WriteFile(elsewhere / "bin/tool", "t");
  fs::permissions(elsewhere / "bin/tool", fs::perms(0600));
  fs::create_directories(root_ / ".drevik");
  fs::create_directory_symlink(elsewhere, root_ / ".drevik/Drevik");
  const PackageEntries brought = Brought({"Drevik/bin", "Drevik/bin/tool"});
  EXPECT_EQ(Walk(root_ / ".drevik", "Drevik/bin", brought), "");
  fs::remove(root_ / ".drevik/Drevik");
  fs::create_directories(root_ / ".drevik/Drevik");
  fs::create_directory_symlink(elsewhere / "bin", root_ / ".drevik/Drevik/bin");
  EXPECT_EQ(Walk(root_ / ".drevik", "Drevik/bin", brought), "");
  EXPECT_EQ(ModeOf(elsewhere / "bin/tool"), 0600u);
}

TEST_F(AgentPermissionsTest, TheEntryActionReportsFailuresAndStopsOnlyOnWalkErrors) {
  WriteFile(root_ / "file", "f");
  fs::permissions(root_ / "file", fs::perms(0600));
  fs::create_directory(root_ / "dir");
  fs::create_symlink(root_ / "file", root_ / "link");
  auto entryFor = [&](const std::string& name, const std::string& statName) {
    pellora::agent::WalkEntry e;
    e.path = (root_ / name).string();
    e.rel = name;
    e.dirFd = AT_FDCWD;
    e.name = e.path;
    ::lstat((root_ / statName).c_str(), &e.info);
    return e;
  };
  struct Case {
    const char* what;
    pellora::agent::WalkEntry entry;
    pellora::Status walkError;
    std::string printed;
    bool stops;
  };
  const std::string gone = (root_ / "gone").string();
  const std::vector<Case> cases = {
      {"directory", entryFor("dir", "dir"), pellora::Status::Ok(),
       "Set dir permission for " + (root_ / "dir").string() + "\n", false},
      {"file that vanished", entryFor("gone", "file"), pellora::Status::Ok(),
       "Failed to set file permission for " + gone + ": chmod " + gone + ": No such file or directory\n", false},
      {"symbolic link", entryFor("link", "link"), pellora::Status::Ok(), "", false},
      {"walk error", entryFor("dir", "dir"), pellora::Error("lstat x: denied"), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    pellora::Status st =
        pellora::agent::setExecPermissions(c.entry, c.walkError, Brought({"dir", "gone", "link", "file"}), out);
    EXPECT_EQ(out.str(), c.printed);
    EXPECT_EQ(!st.ok(), c.stops);
  }
  EXPECT_EQ(ModeOf(root_ / "file"), 0600u) << "the link was followed";
}

TEST_F(AgentPermissionsTest, UnpackedAgentFilesEndUpExecutable) {
  const fs::path agent = root_ / ".drevik";
  fs::create_directories(agent);
  std::string pkg = TarGz({Dir("Drevik/"), Dir("Drevik/bin/"), File("Drevik/bin/Drevik", "#!/bin/sh\n"),
                           File("Drevik/bin/lib.so", "lib"), Dir("Drevik/Service/"),
                           File("Drevik/Service/run.sh", "#!/bin/sh\n"), File("version", "AGENT_VERSION=1\n")});
  // The settings file of an earlier session, as the launcher writes it.
  WriteFile(agent / "Drevik/bin/Settings.json", "{\"SessionToken\":\"t\"}");
  fs::permissions(agent / "Drevik/bin/Settings.json", fs::perms(0600));
  std::ostringstream sink;
  PackageEntries unpacked;
  ASSERT_TRUE(agent_test::UnpackPackage(pkg.data(), pkg.size(), agent.string(), sink, &unpacked))
      << sink.str();
  Walk(agent, "Drevik/bin", unpacked);
  Walk(agent, "Drevik/Service", unpacked);
  for (const char* p : {"Drevik/bin", "Drevik/bin/Drevik", "Drevik/bin/lib.so", "Drevik/Service",
                        "Drevik/Service/run.sh"})
    EXPECT_EQ(ModeOf(agent / p), 0755u) << p;
  EXPECT_NE(ModeOf(agent / "version"), 0755u);  // only bin and Service are walked
  EXPECT_EQ(ModeOf(agent / "Drevik/bin/Settings.json"), 0600u);
}

}  // namespace
