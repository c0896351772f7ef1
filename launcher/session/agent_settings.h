#pragma once
// The agent's settings file: the session token and data-centre code the agent
// reads when it starts.
#include <string>

#include "internal/result/result.h"

namespace pellora::session {

struct SettingsJson {
  std::string RRFlag = "true";
  std::string DC_Flag;       // JSON key "DC"
  std::string SessionToken;
};

// One compact object: {"RRFlag":..,"DC":..,"SessionToken":..}, strings with
// the escaping the sealed record uses (<, >, &, U+2028, U+2029 as \u escapes).
std::string EncodeSettingsJson(const SettingsJson& settings);

// HOME + "/.drevik/Drevik/bin/Settings.json".
std::string SettingsPath();

// Writes the file atomically with mode 0600 (also over an older file with
// wider bits) and logs; the directory must exist (the agent package makes it).
// Failures are logged as "Error creating json file: %v" and returned.
Status CreateSettingsJSON(const SettingsJson& settings);

}  // namespace pellora::session
