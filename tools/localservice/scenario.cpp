#include "tools/localservice/scenario.h"

#include <fstream>
#include <sstream>

namespace localservice {
namespace {

using pellora::Error;
using nlohmann::json;

// The where text names the route in errors. Unknown members are refused, so a misspelt one is
// reported instead of being ignored.
pellora::Result<Answer> ParseAnswer(const json& v, const std::string& where) {
  if (!v.is_object()) return Error(where + ": an answer must be a JSON object");
  Answer a;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const json& x = it.value();
    // Each branch checks the type before it reads the value, because get throws on a type that
    // doesn't fit.
    auto need = [&](bool ok, const char* what) -> pellora::Status {
      if (ok) return pellora::Status::Ok();
      return Error(where + ": \"" + k + "\" must be " + what);
    };
    pellora::Status s;
    if (k == "status") {
      s = need(x.is_number_integer(), "an integer");
      if (s) a.status = x.get<int>();
    } else if (k == "body") {
      if (x.is_string()) {
        a.body = x.get<std::string>();
      } else {
        // A body that is not a string is written back as compact JSON, and the flag makes
        // application/json its default type.
        a.body = x.dump();
        a.bodyIsJson = true;
      }
    } else if (k == "file") {
      s = need(x.is_string(), "a string");
      if (s) a.file = x.get<std::string>();
    } else if (k == "headers") {
      s = need(x.is_object(), "an object of strings");
      if (s) {
        for (auto h = x.begin(); h != x.end(); ++h) {
          if (!h.value().is_string()) return Error(where + ": header values must be strings");
          a.headers.emplace_back(h.key(), h.value().get<std::string>());
        }
      }
    } else if (k == "redirect") {
      s = need(x.is_string(), "a string");
      if (s) a.redirect = x.get<std::string>();
    } else if (k == "delay_ms") {
      s = need(x.is_number_integer(), "an integer");
      if (s) a.delayMs = x.get<int>();
    } else if (k == "drop") {
      s = need(x.is_boolean(), "a boolean");
      if (s) a.drop = x.get<bool>();
    } else if (k == "drop_after_bytes") {
      s = need(x.is_number_integer(), "an integer");
      if (s) a.dropAfterBytes = x.get<long>();
    } else if (k == "stall_after_bytes") {
      s = need(x.is_number_integer(), "an integer");
      if (s) a.stallAfterBytes = x.get<long>();
    } else if (k == "stall_ms") {
      s = need(x.is_number_integer(), "an integer");
      if (s) a.stallMs = x.get<int>();
    } else if (k == "drip_ms") {
      s = need(x.is_number_integer(), "an integer");
      if (s) a.dripMs = x.get<int>();
    } else if (k == "endless") {
      s = need(x.is_boolean(), "a boolean");
      if (s) a.endless = x.get<bool>();
    } else {
      return Error(where + ": unknown member \"" + k + "\"");
    }
    if (!s) return s.error();
  }
  // Decided after the loop, when all members are known. A redirect with its own status, such as
  // 307, keeps it.
  if (!a.redirect.empty() && !v.contains("status")) a.status = 302;
  return a;
}

}  // namespace

pellora::Result<std::shared_ptr<Scenario>> Scenario::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open scenario " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto s = Parse(ss.str());
  if (!s) return Error::Wrap(path, s.error());
  return s;
}

pellora::Result<std::shared_ptr<Scenario>> Scenario::Parse(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error("the scenario is not a JSON object");
  auto sc = std::make_shared<Scenario>();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    if (k == "routes") {
      if (!v.is_object()) return Error("\"routes\" must be an object");
      for (auto r = v.begin(); r != v.end(); ++r) {
        Route route;
        if (r.value().is_array()) {
          if (r.value().empty()) return Error(r.key() + ": an empty list of answers");
          for (size_t i = 0; i < r.value().size(); ++i) {
            auto a = ParseAnswer(r.value()[i], r.key() + "[" + std::to_string(i) + "]");
            if (!a) return a.error();
            route.answers.push_back(std::move(*a));
          }
        } else {
          auto a = ParseAnswer(r.value(), r.key());
          if (!a) return a.error();
          route.answers.push_back(std::move(*a));
        }
        sc->routes_[r.key()] = std::move(route);
      }
    } else if (k == "pages") {
      if (!v.is_array()) return Error("\"pages\" must be a list of paths");
      sc->pages_.clear();
      for (const auto& p : v) {
        if (!p.is_string() || p.get<std::string>().empty() || p.get<std::string>()[0] != '/')
          return Error("\"pages\" entries must be paths starting with /");
        sc->pages_.push_back(p.get<std::string>());
      }
    } else if (k == "page_title") {
      if (!v.is_string()) return Error("\"page_title\" must be a string");
      sc->pageTitle_ = v.get<std::string>();
    } else if (k == "page_script") {
      if (!v.is_array()) return Error("\"page_script\" must be a list of steps");
      sc->pageScript_ = v;
    } else if (k == "page_scripts") {
      if (!v.is_object()) return Error("\"page_scripts\" must be an object of step lists");
      sc->pageScripts_ = v;
    } else if (k == "page_report_to") {
      if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>()[0] != '/')
        return Error("\"page_report_to\" must be a path starting with /");
      sc->pageReportTo_ = v.get<std::string>();
    } else {
      return Error("unknown scenario member \"" + k + "\"");
    }
  }
  return sc;
}

// A route with the method, such as "GET /a", wins over plain "/a", which serves the methods
// without a route of their own.
std::optional<Answer> Scenario::Next(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = routes_.find(method + " " + path);
  if (it == routes_.end()) it = routes_.find(path);
  if (it == routes_.end()) return std::nullopt;
  Route& r = it->second;
  const Answer& a = r.answers[r.next];
  // The position stops at the last answer, which then repeats: a list of A and B gives A, B, B. It
  // therefore stays a valid index.
  if (r.next + 1 < r.answers.size()) ++r.next;
  return a;
}

bool Scenario::IsPage(const std::string& path) const {
  for (const auto& p : pages_) {
    if (path == p) return true;
    // A prefix counts only at a slash: "/join" covers "/join/x" but not "/joiner".
    if (path.size() > p.size() && path.compare(0, p.size(), p) == 0 &&
        (p.back() == '/' || path[p.size()] == '/'))
      return true;
  }
  return false;
}

nlohmann::json Scenario::PageConfig() const {
  return json{{"title", pageTitle_}, {"steps", pageScript_}, {"scripts", pageScripts_}, {"report_to", pageReportTo_}};
}

}  // namespace localservice
