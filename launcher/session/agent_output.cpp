#include "launcher/session/agent_output.h"

#include <algorithm>

#include "internal/redaction/redaction.h"

namespace pellora::session {
namespace {

constexpr size_t LongestKeyword() {
  size_t n = 0;
  for (auto k : kCrashKeywords) n = std::max(n, k.size());
  return n;
}

bool HasKeyword(std::string_view text) {
  for (auto k : kCrashKeywords)
    if (text.find(k) != std::string_view::npos) return true;
  return false;
}

}  // namespace

AgentOutput::AgentOutput(std::vector<std::string> secrets, size_t keepBytes) : keep_(keepBytes) {
  for (auto& s : secrets) {
    // An empty secret would match at every position without moving pos forward, and Redact would
    // never finish.
    if (s.empty()) continue;
    longestSecret_ = std::max(longestSecret_, s.size());
    secrets_.push_back(std::move(s));
  }
}

void AgentOutput::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  total_ += bytes.size();
  WatchKeywords(bytes);
  if (secrets_.empty()) {
    Keep(bytes);
    return;
  }
  pending_.append(bytes);
  Redact(false);
}

void AgentOutput::Finish() {
  if (!secrets_.empty()) Redact(true);
}

void AgentOutput::Clear() {
  total_ = 0;
  keywordSeen_ = false;
  keywordCarry_.clear();
  pending_.clear();
  head_.clear();
  tail_.clear();
  cut_ = 0;
}

void AgentOutput::WatchKeywords(std::string_view bytes) {
  // One byte less than the longest keyword is the most that can have arrived of a keyword cut at a
  // chunk boundary.
  constexpr size_t carry = LongestKeyword() - 1;
  if (keywordSeen_) return;
  // A keyword across the boundary lies within the carry and the first bytes.
  std::string seam = keywordCarry_;
  seam.append(bytes.substr(0, std::min(carry, bytes.size())));
  if (HasKeyword(seam) || HasKeyword(bytes)) {
    keywordSeen_ = true;
    keywordCarry_.clear();
    return;
  }
  if (bytes.size() >= carry) {
    keywordCarry_.assign(bytes.substr(bytes.size() - carry));
  } else {
    keywordCarry_.append(bytes);
    if (keywordCarry_.size() > carry) keywordCarry_.erase(0, keywordCarry_.size() - carry);
  }
}

void AgentOutput::Redact(bool final) {
  std::string_view text = pending_;
  size_t pos = 0;
  for (;;) {
    size_t best = std::string_view::npos, bestLen = 0;
    for (const auto& s : secrets_) {
      size_t at = text.find(s, pos);
      if (at == std::string_view::npos) continue;
      if (at < best || (at == best && s.size() > bestLen)) best = at, bestLen = s.size();
    }
    if (best == std::string_view::npos) break;
    // A longer secret starting at the same place may still be completed.
    if (!final && best + longestSecret_ > text.size()) break;
    Keep(text.substr(pos, best - pos));
    Keep(redaction::kRedacted);
    pos = best + bestLen;
  }
  // Bytes that may begin a secret still to be completed are held back.
  size_t hold = final ? 0 : longestSecret_ - 1;
  size_t keepUpTo = text.size() > hold ? std::max(pos, text.size() - hold) : pos;
  Keep(text.substr(pos, keepUpTo - pos));
  pending_.erase(0, keepUpTo);
}

void AgentOutput::Keep(std::string_view bytes) {
  if (head_.size() < keep_) {
    size_t take = std::min(keep_ - head_.size(), bytes.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  if (bytes.empty()) return;
  tail_.append(bytes);
  // Trimming only past twice keep_ spares an erase on each call: with keep_ 100, a tail of 201
  // drops 101 and leaves the last 100.
  if (tail_.size() > 2 * keep_) {
    size_t drop = tail_.size() - keep_;
    tail_.erase(0, drop);
    cut_ += drop;
  }
}

uint64_t AgentOutput::leftOutBytes() const {
  // The tail may hold up to twice keep_, but Text shows its last keep_ bytes: with keep_ 100, cut_
  // 101 and a tail of 150, 151 bytes are left out.
  return cut_ + (tail_.size() > keep_ ? tail_.size() - keep_ : 0);
}

std::string AgentOutput::Text() const {
  uint64_t leftOut = leftOutBytes();
  if (leftOut == 0) return head_ + tail_;
  std::string out = head_;
  out += "\n[... " + std::to_string(leftOut) + " bytes of output left out ...]\n";
  out.append(std::string_view(tail_).substr(tail_.size() - std::min(tail_.size(), keep_)));
  return out;
}

}  // namespace pellora::session
