#include "launcher/session/join_details_parse.h"

#include <cstdio>
#include <vector>

#include "internal/json/json_text.h"
#include "internal/redaction/redaction.h"
#include "launcher/session/datacentres.h"
#include "internal/logger/logger.h"

namespace pellora::session {
namespace {

// JSON numbers are read as 64-bit floating point and written without a fraction.
std::string NumberKey(const nlohmann::json& number) {
  std::vector<char> buf(400);  // enough for the largest double as "%.0f"
  int n = std::snprintf(buf.data(), buf.size(), "%.0f", number.get<double>());
  return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// A wrongly typed session key may still hold the key (in an array or an
// object), so only values that cannot carry one are shown.
std::string ShownSessionKeyValue(const nlohmann::json& value) {
  if (value.is_null() || value.is_boolean()) return json::DefaultText(value);
  return std::string(redaction::kRedacted);
}

}  // namespace

Result<JoinDetails> ParseJoinDetails(std::string_view text) {
  auto parsed = json::ParseObject(text);
  if (!parsed) return Error(parsed.error().text());
  const nlohmann::json& object = *parsed;

  JoinDetails details;
  if (auto it = object.find("sessionKey"); it != object.end()) {
    if (it->is_string()) details.sessionKey = it->get<std::string>();
    else if (it->is_number()) details.sessionKey = NumberKey(*it);
    else logger::Warn("Unknown type for sessionKey: " + ShownSessionKeyValue(*it));
  }
  if (auto it = object.find("email"); it != object.end()) {
    if (it->is_string()) details.email = it->get<std::string>();
    else logger::Warn("Email is not a string: " + json::DefaultText(*it));
  }
  if (auto it = object.find("dc"); it != object.end()) {
    if (it->is_string()) details.dc = it->get<std::string>();
    else if (!it->is_null()) logger::Warn("DC field has an unexpected type: " + json::DefaultText(*it));
  }
  return details;
}

SessionTarget ChooseSessionTarget(const CustomerInfo& record, const JoinDetails& details) {
  if (!details.dc.empty()) {
    logger::Debug("DC value is not empty, setting DC value: " + details.dc);
    return {getWebserverFromDC(details.dc), details.dc};
  }
  logger::Info("DC value is empty, using existing webserver value: " + record.WebServer);
  return {record.WebServer, record.DC};
}

}  // namespace pellora::session
