/*
 * Turns the service's JSON answer into a Response and formats one for the log. DecodeResponse
 * parses the top object and passes its "representation" member to ReadRepresentation; both read
 * their strings through ReadText. The first member of a wrong type ends the decoding with
 * TypeError's message, so a partly filled Response is never returned.
 */
#include "Upgrader/update_response.h"

#include "internal/json/json_text.h"

namespace pellora::upgrader {
namespace {

// A number in "download_bin_url" gives "json: cannot unmarshal number into field
// representation.download_bin_url of type string".
Error TypeError(const nlohmann::json& value, std::string_view field, std::string_view type) {
  return Error(std::string("json: cannot unmarshal ") + value.type_name() + " into field " +
               std::string(field) + " of type " + std::string(type));
}

// `key` is what is looked up in `object`; `field` is the dotted path that appears only in the
// error text. `out` is left untouched unless a string is found.
Status ReadText(const nlohmann::json& object, std::string_view key, std::string_view field,
                std::string& out) {
  const nlohmann::json* v = json::FindMemberFold(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return TypeError(*v, field, "string");
  out = v->get<std::string>();
  return {};
}

Status ReadRepresentation(const nlohmann::json& object, Representation& r) {
  const nlohmann::json* update = json::FindMemberFold(object, "update");
  if (update != nullptr && !update->is_null()) {
    // No conversion is tried: 1 or "true" is an error, not an update.
    if (!update->is_boolean()) return TypeError(*update, "representation.update", "bool");
    r.Update = update->get<bool>();
  }
  if (Status s = ReadText(object, "download_bin_url", "representation.download_bin_url",
                          r.DownloadURL);
      !s.ok())
    return s;
  if (Status s = ReadText(object, "download_upgrader_url", "representation.download_upgrader_url",
                          r.DownloadUpdater);
      !s.ok())
    return s;
  return ReadText(object, "fallback_url", "representation.fallback_url", r.FallbackURL);
}

}  // namespace

Result<Response> DecodeResponse(std::string_view body) {
  Result<nlohmann::json> top = json::ParseObject(body);
  if (!top) return top.error();
  Response response;
  // Without this member Update stays false, so a body of {} decodes to "no update".
  if (const nlohmann::json* rep = json::FindMemberFold(*top, "representation");
      rep != nullptr && !rep->is_null()) {
    if (!rep->is_object()) return TypeError(*rep, "representation", "object");
    if (Status s = ReadRepresentation(*rep, response.representation); !s.ok()) return s.error();
  }
  if (Status s = ReadText(*top, "resource_type", "resource_type", response.ResourceType); !s.ok())
    return s.error();
  return response;
}

std::string DumpResponse(const Response& response) {
  const Representation& r = response.representation;
  return std::string("{Representation:{Update:") + (r.Update ? "true" : "false") +
         " DownloadURL:" + r.DownloadURL + " DownloadUpdater:" + r.DownloadUpdater +
         " FallbackURL:" + r.FallbackURL + "} ResourceType:" + response.ResourceType + "}";
}

}  // namespace pellora::upgrader
