#pragma once
// The service's answer to the launcher package check.
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::upgrader {

struct Representation {
  bool Update = false;          // "update": a newer launcher package exists
  std::string DownloadURL;      // "download_bin_url": the package for bin
  std::string DownloadUpdater;  // "download_upgrader_url": the package for upgrader
  std::string FallbackURL;      // "fallback_url": only logged, never fetched
};

struct Response {
  Representation representation;  // "representation"
  std::string ResourceType;        // "resource_type": only logged
};

// Decodes the body: member names matched exactly first, then without regard
// to case; unknown members ignored; null or missing members keep their zero
// values; a listed member of another type is an error.
Result<Response> DecodeResponse(std::string_view body);

// The answer with its field names, as the "Update available: %+v" line shows it:
// {Representation:{Update:true DownloadURL:... DownloadUpdater:... FallbackURL:...} ResourceType:...}
std::string DumpResponse(const Response& response);

}  // namespace pellora::upgrader
