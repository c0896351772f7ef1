#pragma once
// The secrets and personal data this process holds, so that every writer of
// log and console lines hides them without having to know them itself.
#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::redaction {

// At most this many values are kept; past it the one remembered longest ago
// is forgotten. A page that sends a new digest for ever must not slow every
// log line down.
inline constexpr std::size_t kMaxRemembered = 256;
// Nor more bytes than this in all, and no value longer than the next: a page
// that sends megabytes as a digest must not keep them in memory (no secret the
// launcher holds is anywhere near that long).
inline constexpr std::size_t kMaxRememberedBytes = 256 * 1024;
inline constexpr std::size_t kLongestRemembered = 4096;

// Personal values (a name, a company, an e-mail address) shorter than this are
// not hidden: one or two letters would blank out unrelated words everywhere.
inline constexpr std::size_t kShortestPersonal = 3;

// Remembers a secret (the token, a session key, the digest, the session
// token) for the rest of the process. Empty values are ignored.
void RememberSecret(std::string_view secret);

// Remembers the customer's name, company or e-mail text; an e-mail text of
// the form "Name <address>" is remembered as a whole and as its two parts.
void RememberPersonal(std::string_view value);

// `text` with every remembered value, in any spelling RedactSecrets finds,
// replaced by "[REDACTED]". Callable from any thread.
std::string RedactRemembered(std::string_view text);

}  // namespace pellora::redaction
