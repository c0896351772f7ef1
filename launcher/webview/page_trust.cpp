#include "launcher/webview/page_trust.h"

#include <algorithm>

namespace pellora::webview {
namespace {

bool IsHttps(const std::optional<Origin>& origin) { return origin && origin->scheme == "https"; }

}  // namespace

void PageTrust::SetJoinPage(std::string address) {
  joinPage_ = std::move(address);
  if (auto origin = OriginOf(joinPage_); origin && !IsTrusted(origin)) trusted_.push_back(*origin);
}

void PageTrust::JoinPageRequested() { joinPageRequested_ = true; }

void PageTrust::LoadStarted() {
  launcherLoad_ = joinPageRequested_;
  joinPageLoad_ = joinPageRequested_ && IsHttps(OriginOf(joinPage_));
  joinPageRequested_ = false;
}

void PageTrust::LoadRedirected(std::string_view address) {
  // One hop off https ends the load's claim for good; a later https hop does not restore it.
  if (!IsHttps(OriginOf(address))) joinPageLoad_ = false;
}

void PageTrust::LoadCommitted(std::string_view address) {
  shown_ = OriginOf(address);
  if (joinPageLoad_ && IsHttps(shown_) && !IsTrusted(shown_)) trusted_.push_back(*shown_);
  joinPageLoad_ = false;
  launcherLoad_ = false;
}

bool PageTrust::MayShow(std::string_view address) const { return launcherLoad_ || IsTrusted(OriginOf(address)); }

bool PageTrust::IsForeign(std::string_view address) const {
  const auto origin = OriginOf(address);
  return origin && !IsTrusted(origin);
}

bool PageTrust::Trusts(std::string_view currentAddress) const {
  return IsTrusted(shown_) && IsTrusted(OriginOf(currentAddress));
}

bool PageTrust::IsTrusted(const std::optional<Origin>& origin) const {
  return origin && std::find(trusted_.begin(), trusted_.end(), *origin) != trusted_.end();
}

}  // namespace pellora::webview
