#include "launcher/session/session_config_answer.h"

#include <cmath>
#include <limits>

#include "internal/json/json_text.h"

namespace pellora::session {
namespace {

// The pointer refers into `object`, so it is valid only while the parsed answer lives; null covers
// both a missing name and a parent that is no object.
const nlohmann::json* Member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

int64_t CodeOf(const nlohmann::json& code) {
  // is_number_integer is also true for unsigned values, which need the clamp below.
  if (code.is_number_integer() && !code.is_number_unsigned()) return code.get<int64_t>();
  if (code.is_number_unsigned()) {
    uint64_t u = code.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(u);
  }
  if (!code.is_number_float()) return 0;
  // Truncation goes toward zero: 403.9 gives 403 and -1.5 gives -1.
  double d = std::trunc(code.get<double>());
  // Out-of-range values saturate instead of overflowing the conversion.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

SessionConfigOutcome ParseSessionConfigAnswer(std::string_view body) {
  auto parsed = json::ParseObject(body);
  if (!parsed) return {"", kSessionConfigNotJson, parsed.error().text(), ""};
  const nlohmann::json& answer = *parsed;

  if (const auto* rep = Member(answer, "representation"); rep && rep->is_object()) {
    if (const auto* details = Member(*rep, "session_details"); details && details->is_object()) {
      if (const auto* token = Member(*details, "session_token"); token && token->is_string())
        return {token->get<std::string>(), kSessionConfigOk, "", ""};
    }
  }
  if (const auto* error = Member(answer, "error"); error && error->is_object()) {
    SessionConfigOutcome out;
    if (const auto* code = Member(*error, "code"); code && code->is_number()) out.statusCode = CodeOf(*code);
    // SessionConfig judges success by this code alone; 200.7 has already become 200 here, so it
    // too turns into 0.
    if (out.statusCode == kSessionConfigOk) out.statusCode = 0;
    if (const auto* message = Member(*error, "message"); message && message->is_string())
      out.errMessage = message->get<std::string>();
    return out;
  }
  return {"", 500, "unknown error", ""};
}

}  // namespace pellora::session
