#include "launcher/install/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/servicecontract/service_domain.h"
#include "internal/fd/unique_fd.h"
#include "internal/json/json_text.h"
#include "internal/json/parser_message.h"
#include "launcher/agent/agent_update.h"
#include "launcher/config/config_store.h"
#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"

namespace pellora::install {
namespace {

// The field a member name feeds, by the first test that passes.
std::string CustomerInfo::*FieldFor(const std::string& name) {
  // Case-sensitive substring tests, so their order matters: "WebServerDC" feeds WebServer, and DC
  // gets just the names that no earlier test took.
  if (name.find("pathForPellora") != std::string::npos) return &CustomerInfo::PathForPellora;
  if (name.find("PelloraToken") != std::string::npos) return &CustomerInfo::PelloraToken;
  if (name.find("WebServer") != std::string::npos) return &CustomerInfo::WebServer;
  if (name.find("DC") != std::string::npos) return &CustomerInfo::DC;
  return nullptr;
}

// Goes through FieldFor so that redaction follows the same test order as assignment: a value that
// lands in PelloraToken is the one hidden.
bool IsTokenMember(const std::string& name) { return FieldFor(name) == &CustomerInfo::PelloraToken; }

std::string DataListing(const ArgMembers& members) {
  std::string s = "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i) s += ' ';
    s += members[i].first + ":" + (IsTokenMember(members[i].first) ? "[REDACTED]" : members[i].second);
  }
  return s + "}";
}

// An installer's arguments are a few hundred bytes; a file without end
// (a device, a growing file) must not hold the installation.
constexpr size_t kMaxArgsBytes = 1 << 20;

// The whole file; the error is the system's text (a directory: "Is a directory").
Result<std::string> ReadBounded(int fd) {
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    if (n == 0) return content;
    // Checked before appending, so content stays within 1048576 bytes; a file of exactly that size
    // is still accepted.
    if (content.size() + size_t(n) > kMaxArgsBytes)
      return Error("the file is larger than " + std::to_string(kMaxArgsBytes) + " bytes");
    content.append(buf, size_t(n));
  }
}

}  // namespace

Result<ArgMembers> ParseArgs(const std::string& text) {
  ArgMembers members;
  std::string pendingKey;
  // The parser reports depth-1 keys and values in file order, which a
  // parsed object (sorted or de-duplicated) would lose.
  auto onEvent = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    // Depth 1 is directly inside the top-level value; keys of nested objects come at a greater
    // depth and stay part of their member's text.
    if (depth == 1 && event == E::key) {
      pendingKey = parsed.get<std::string>();
    } else if ((depth == 1 && event == E::value) ||
               (depth == 1 && (event == E::object_end || event == E::array_end))) {
      // A nested object or array arrives here complete, at its end event. Repeated names are kept,
      // so {"DC":"a","DC":"b"} gives two entries.
      members.emplace_back(pendingKey, parsed.is_string() ? parsed.get<std::string>() : json::CompactText(parsed));
    }
    // True tells the parser to keep the value; false would drop it from the enclosing object or
    // array that is reported later.
    return true;
  };
  nlohmann::json top;
  try {
    top = nlohmann::json::parse(text, onEvent);
  } catch (const nlohmann::json::exception& e) {
    // The file holds the customer's token: the message must not quote it.
    return Error(json::WithoutInputEcho(e.what()));
  }
  if (top.is_null()) return ArgMembers{};
  // Elements of a top-level array also come at depth 1 and fill members under an empty name; this
  // test keeps them from being returned.
  if (!top.is_object()) return Error(std::string("json: cannot unmarshal ") + top.type_name() + " into an object");
  return members;
}

CustomerInfo RecordFromArgs(const ArgMembers& members, const CustomerInfo& earlier) {
  CustomerInfo record = earlier;
  for (const auto& [name, value] : members) {
    logger::Debug("Key: " + name + ", Value: " + (IsTokenMember(name) ? "[REDACTED]" : value));
    if (auto field = FieldFor(name)) record.*field = value;
    if (earlier.Language.empty()) record.Language = "en";
  }
  return record;
}

CustomerInfo EarlierRecord() {
  struct stat st {};
  if (::lstat(paths::CONF.c_str(), &st) != 0 && errno == ENOENT) return {};
  LoadedConfig loaded = LoadConfig(paths::CONF);
  if (!loaded.status) {
    // A record of another build's key or a damaged file: the installation
    // still goes ahead, with the installer's values only.
    logger::Warn("The earlier record is not kept: " + loaded.status.error().text());
    return {};
  }
  return loaded.record;
}

std::optional<CustomerInfo> ReadArgs(const CustomerInfo& earlier) {
  UniqueFd fd(::open(paths::ARGS.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    std::cout << "Error opening ARGS file: open " << paths::ARGS << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  Result<std::string> content = ReadBounded(fd.get());
  if (!content) {
    std::cout << "Error reading ARGS file: read " << paths::ARGS << ": " << content.error().text() << "\n";
    return std::nullopt;
  }
  auto members = ParseArgs(*content);
  if (!members) {
    logger::Error("Error parsing ARGS: " + members.error().text());
    return std::nullopt;
  }
  std::cout << "Data: " << DataListing(*members) << "\n";
  CustomerInfo record = RecordFromArgs(*members, earlier);
  std::cout << "CustomerInfo: " << DumpCustomerInfo(record) << "\n";
  return record;
}

int Install(const std::string& path) {
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Running the installer again keeps what the customer entered in the page
  // and the session in progress; only the installer's four values change.
  std::optional<CustomerInfo> record = ReadArgs(EarlierRecord());
  if (!record) {
    std::cout << "Installation Failed\n";
    return 255;
  }
  // A record that cannot be kept is no installation: say why, keep ARGS.
  Status saved = SaveConfig(*record);
  if (!saved) {
    logger::Error("Error saving config: " + saved.error().text());
    std::cout << "Installation Failed: " << saved.error().text() << "\n";
    return 255;
  }
  logger::Info("Config file created: " + paths::CONF);
  logger::Info("Installation completed successfully");

  auto domain = servicecontract::ServiceDomainCall(record->WebServer, record->PelloraToken,
                                               {record->SessionDigest, record->ActiveSessionKey});
  if (!domain) logger::Error("Error getting custom domain: " + domain.error().text());
  else if (!domain->empty()) record->WebServer = *domain;

  agent::DoUpdate(record->WebServer, path);

  std::cout << "Installation completed successfully\n";
  (void)::unlink(paths::ARGS.c_str());
  return 0;
}

}  // namespace pellora::install
