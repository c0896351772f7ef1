#pragma once
// What the agent prints, as the launch keeps it: every byte is counted and
// searched for the crash keywords, secrets are replaced by "[REDACTED]" as
// the bytes arrive, and only the first and the last `keepBytes` of the
// (redacted) stream are held, so an agent printing for hours costs bounded
// memory.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::session {

// Searched as case-sensitive substrings, in this order.
inline constexpr std::array<std::string_view, 5> kCrashKeywords = {
    "panic:", "fatal error:", "runtime error:", "signal:", "unexpected fault"};

inline constexpr size_t kKeptOutputBytes = size_t{1} << 20;

class AgentOutput {
 public:
  explicit AgentOutput(std::vector<std::string> secrets, size_t keepBytes = kKeptOutputBytes);

  // Adds the next bytes the agent printed, in arrival order.
  void Append(std::string_view bytes);
  // The stream has ended: held-back bytes (a possible start of a secret) go
  // into the text. Append after Finish starts a new stretch of the stream.
  void Finish();
  // Empties everything for the next run; the secrets stay.
  void Clear();

  // Bytes the agent printed, before any redaction.
  uint64_t totalBytes() const { return total_; }
  // Whether a crash keyword occurred anywhere in the stream (also split
  // across Append calls).
  bool crashKeywordSeen() const { return keywordSeen_; }
  // Bytes of the redacted stream not kept (between head and tail).
  uint64_t leftOutBytes() const;
  // The kept output: all of it when it fits, else the first bytes, a line
  // saying how many bytes were left out, and the last bytes. Call Finish first.
  std::string Text() const;

 private:
  void WatchKeywords(std::string_view bytes);
  void Redact(bool final);
  void Keep(std::string_view bytes);

  std::vector<std::string> secrets_;
  size_t longestSecret_ = 0;
  size_t keep_;

  uint64_t total_ = 0;
  bool keywordSeen_ = false;
  std::string keywordCarry_;  // last bytes, for keywords split across calls
  std::string pending_;       // bytes not yet cleared of secrets

  std::string head_;
  std::string tail_;          // grows to 2 * keep_, then is cut to keep_
  uint64_t cut_ = 0;          // bytes cut from the front of tail_
};

}  // namespace pellora::session
