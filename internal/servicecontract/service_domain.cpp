#include "internal/servicecontract/service_domain.h"

#include <cstdio>

#include "internal/https/https_client.h"
#include "internal/json/json_text.h"
#include "internal/redaction/redaction.h"
#include "internal/servicecontract/service_contract.h"
#include "internal/logger/logger.h"

namespace pellora::servicecontract {
namespace {

constexpr char kPrefix[] = "Commonutilities::ServiceDomainCall: ";

// Every form in which the service may quote a secret back: as sent in the
// query, as it was before escaping, and JSON-escaped inside a value that is
// printed as JSON.
std::vector<std::string> SecretForms(const std::string& pelloraToken, const std::vector<std::string>& otherSecrets) {
  std::vector<std::string> forms;
  auto add = [&forms](const std::string& secret) {
    if (secret.empty()) return;
    const std::string quoted = nlohmann::json(secret).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (std::string form : {secret, https::QueryEscape(secret), quoted.substr(1, quoted.size() - 2)})
      if (!form.empty()) forms.push_back(std::move(form));
  };
  add(pelloraToken);
  for (const std::string& secret : otherSecrets) add(secret);
  return forms;
}

// "%f %s" of the error member. The service sends a numeric code and a text
// message; any other shape still counts as an error, shown as well as it can be.
std::string DescribeServiceError(const nlohmann::json& error) {
  double code = 0;
  std::string message;
  if (error.is_object()) {
    auto c = error.find("code");
    if (c != error.end() && c->is_number()) code = c->get<double>();
    auto m = error.find("message");
    if (m != error.end() && m->is_string()) message = m->get<std::string>();
    else if (m != error.end()) message = json::DefaultText(*m);
  } else {
    message = json::DefaultText(error);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", code);
  return std::string(buf) + " " + message;
}

}  // namespace

Result<std::string> ServiceDomainCall(const std::string& server, const std::string& pelloraToken,
                                      const std::vector<std::string>& otherSecrets) {
  if (server.empty() || pelloraToken.empty()) return Error("invalid parameters");

  if (Status host = servicecontract::CheckHost(server); !host) {
    logger::Error(std::string(kPrefix) + "Error creating service domain request: " + host.error().text());
    return host.error();
  }
  auto response = https::Fetch(https::Method::Get, servicecontract::ServiceDomainUrl(server, pelloraToken),
                               https::Limits{});
  if (!response) {
    if (https::IsBodyReadFailure(response.error())) {
      logger::Error(std::string(kPrefix) + "Error reading service domain response body: " +
                    response.error().text());
    } else {
      logger::Error(std::string(kPrefix) + "Error performing service domain req: " + response.error().text());
    }
    return response.error();
  }

  // The status is not looked at: the body alone decides.
  return ParseServiceDomainAnswer(response->body, SecretForms(pelloraToken, otherSecrets));
}

Result<std::string> ParseServiceDomainAnswer(std::string_view body, const std::vector<std::string>& secrets) {
  auto parsed = json::ParseObject(body);
  if (!parsed) return parsed.error();
  const nlohmann::json& answer = *parsed;

  if (auto error = answer.find("error"); error != answer.end()) {
    // The service may quote the token back in its message.
    logger::Error(std::string(kPrefix) + "service domain api returned error: " +
                  redaction::RedactSecrets(DescribeServiceError(*error), secrets));
    return Error("service domain api error");
  }
  auto representation = answer.find("representation");
  if (representation == answer.end() || !representation->is_object()) {
    logger::Error(std::string(kPrefix) + "representation not found in response");
    return std::string();
  }
  auto domain = representation->find("service_domain");
  if (domain == representation->end() || !domain->is_string()) {
    logger::Error(std::string(kPrefix) + "service domain not found in response");
    return std::string();
  }
  // The domain becomes the host of the page and of every request: a text
  // that is no host name would let the answer rewrite those addresses.
  const std::string& text = domain->get_ref<const std::string&>();
  if (Status host = servicecontract::CheckHost(text); !host) {
    logger::Error(std::string(kPrefix) + "service domain is no host name, keeping the configured host: " +
                  redaction::RedactSecrets(host.error().text(), secrets));
    return std::string();
  }
  logger::Debug(std::string(kPrefix) + "Service domain updated");
  return text;
}

}  // namespace pellora::servicecontract
