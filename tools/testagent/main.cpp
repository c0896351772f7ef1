// testagent: a stand-in for the remote-control agent in end-to-end tests.
// Tests pack it into a real agent package as Drevik/bin/Drevik.
//
// Each run appends one JSON line to the record file ($TESTAGENT_RECORD, else
// agent-record.jsonl next to the program):
//   {"run": N, "argv": [...all arguments, program first...], "args": [...without it...],
//    "cwd": "...", "home": "$HOME", "settings": "<content of
//    $HOME/.drevik/Drevik/bin/Settings.json>" or null, "scenario": "..."}
// and then behaves as the scenario says. The scenario is the file
// agent-scenario next to the program ($TESTAGENT_SCENARIO overrides the
// path); its line N is used by run N (counted in the record file), the last
// line for later runs; no file means "ok".
//   ok             prints "ok", exits 0
//   panic          prints "panic: boom", exits 2
//   long           prints about 100 KB of text, exits 0
//   signal         kills itself with SIGKILL, printing nothing
//   sleep N        sleeps N seconds, then prints "ok" and exits 0
//   echo-settings  prints the settings file, exits 0
//   print TEXT     prints TEXT, exits 0
//   exit N         exits N, printing nothing
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string ScenarioLine(const std::string& path, int run) {
  auto text = ReadFile(path);
  if (!text) return "ok";
  std::vector<std::string> lines;
  std::stringstream ss(*text);
  for (std::string l; std::getline(ss, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
  }
  if (lines.empty()) return "ok";
  size_t i = static_cast<size_t>(run - 1);
  return lines[i < lines.size() ? i : lines.size() - 1];
}

void Print(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ProgramDir();
  std::string recordPath = EnvOr("TESTAGENT_RECORD", dir + "/agent-record.jsonl");
  std::string scenarioPath = EnvOr("TESTAGENT_SCENARIO", dir + "/agent-scenario");
  std::string home = EnvOr("HOME", "");
  auto settings = ReadFile(home + "/.drevik/Drevik/bin/Settings.json");

  char cwd[4096];
  std::string workDir = getcwd(cwd, sizeof cwd) ? cwd : "";

  // Count earlier runs and append this one under a lock, so two launches at
  // once still number their runs one after the other.
  int fd = open(recordPath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(("testagent: " + recordPath).c_str());
    return 3;
  }
  flock(fd, LOCK_EX);
  int run = 1;
  if (auto old = ReadFile(recordPath))
    for (char c : *old) run += c == '\n';
  std::string scenario = ScenarioLine(scenarioPath, run);

  nlohmann::json all = nlohmann::json::array(), args = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) {
    all.push_back(argv[i]);
    if (i > 0) args.push_back(argv[i]);
  }
  nlohmann::json record = {{"run", run},       {"argv", all},  {"args", args},
                           {"cwd", workDir},   {"home", home}, {"scenario", scenario}};
  record["settings"] = settings ? nlohmann::json(*settings) : nlohmann::json(nullptr);
  std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  flock(fd, LOCK_UN);
  close(fd);
  if (!written) {
    std::fprintf(stderr, "testagent: cannot write %s\n", recordPath.c_str());
    return 3;
  }

  std::string verb = scenario.substr(0, scenario.find(' '));
  std::string rest = scenario.size() > verb.size() ? scenario.substr(verb.size() + 1) : "";
  if (verb == "ok") {
    Print("ok");
    return 0;
  }
  if (verb == "panic") {
    Print("panic: boom\n");
    return 2;
  }
  if (verb == "long") {
    std::string text;
    for (int i = 1; i <= 2000; ++i) text += "agent output line " + std::to_string(i) + " of a long run\n";
    Print(text);
    return 0;
  }
  if (verb == "signal") {
    kill(getpid(), SIGKILL);
    pause();
  }
  if (verb == "sleep") {
    sleep(static_cast<unsigned>(std::atoi(rest.c_str())));
    Print("ok");
    return 0;
  }
  if (verb == "echo-settings") {
    Print(settings ? *settings : std::string("no settings file"));
    return 0;
  }
  if (verb == "print") {
    Print(rest);
    return 0;
  }
  if (verb == "exit") return std::atoi(rest.c_str());
  std::fprintf(stderr, "testagent: unknown scenario \"%s\"\n", scenario.c_str());
  return 3;
}
