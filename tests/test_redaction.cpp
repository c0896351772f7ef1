// Secrets in every spelling a page, a service or a script may give them, and
// the process-wide book that the log and the console consult.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/redaction/redacting_console.h"
#include "internal/redaction/redaction.h"
#include "internal/redaction/secret_book.h"
#include "internal/logger/logger.h"
#include "test_files.h"

namespace {

using pellora::redaction::RedactSecrets;

// Written here without the product's code, so both cannot share a mistake.
std::string Percent(const std::string& s, bool lower, bool plusForBlank) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && plusForBlank) {
      out += '+';
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, lower ? "%%%02x" : "%%%02X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out;
}

std::string JsonEscaped(const std::string& s, bool asciiOnly) {
  const std::string quoted = nlohmann::json(s).dump(-1, ' ', asciiOnly);
  return quoted.substr(1, quoted.size() - 2);
}

// As a script literal or a careful JSON writer: every '/' escaped too.
std::string SlashEscaped(const std::string& s) {
  std::string out;
  for (char c : JsonEscaped(s, true)) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

std::string Html(const std::string& s, bool numeric) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += numeric ? "&#38;" : "&amp;"; break;
      case '<': out += numeric ? "&#x3C;" : "&lt;"; break;
      case '>': out += numeric ? "&#X3e;" : "&gt;"; break;
      case '"': out += numeric ? "&#34;" : "&quot;"; break;
      case '\'': out += numeric ? "&#x27;" : "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

struct Form {
  const char* name;
  std::string (*spell)(const std::string&);
};

const Form kForms[] = {
    {"raw", [](const std::string& s) { return s; }},
    {"percent, upper-case hex", [](const std::string& s) { return Percent(s, false, false); }},
    {"percent, lower-case hex", [](const std::string& s) { return Percent(s, true, false); }},
    {"percent, + for a blank", [](const std::string& s) { return Percent(s, false, true); }},
    {"JSON-escaped", [](const std::string& s) { return JsonEscaped(s, false); }},
    {"JSON-escaped, ASCII only", [](const std::string& s) { return JsonEscaped(s, true); }},
    {"script literal with \\/", SlashEscaped},
    {"HTML-escaped, named", [](const std::string& s) { return Html(s, false); }},
    {"HTML-escaped, numeric", [](const std::string& s) { return Html(s, true); }},
    {"percent inside JSON", [](const std::string& s) { return JsonEscaped(Percent(s, true, true), false); }},
};

const std::vector<std::string> kSecrets = {
    "PTOKEN-c0ffee-4417",                      // plain: every form is the raw text
    "tok en/+&=?#\"<é>'\\x",                  // every class of character that gets escaped
    "Zoë \"JJ\" O'Neil <zoe@example.test>",    // a customer's e-mail text
    "\xF0\x9F\x94\x91key",                     // beyond the first plane: a surrogate pair in JSON
};

TEST(RedactSecrets, EverySecretInEveryFormIsHidden) {
  for (const auto& secret : kSecrets) {
    for (const Form& form : kForms) {
      const std::string spelled = form.spell(secret);
      const std::string text = "before " + spelled + " after " + spelled;
      EXPECT_EQ(RedactSecrets(text, {"unrelated", secret}), "before [REDACTED] after [REDACTED]")
          << form.name << ": " << spelled;
    }
  }
}

TEST(RedactSecrets, OtherTextStaysAsItCame) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string out;
  };
  const Case cases[] = {
      {"a KEY b KEYKEY", {"KEY"}, "a [REDACTED] b [REDACTED][REDACTED]"},
      {"x abcdef y", {"abc", "abcdef"}, "x [REDACTED] y"},  // the longest at one place
      {"nothing", {"", "zz"}, "nothing"},
      {"half a sec and %zz &amp; \\u00", {"secret"}, "half a sec and %zz &amp; \\u00"},
      {"secre%74 secr&#101;t", {"secret"}, "[REDACTED] [REDACTED]"},  // mixed spellings
      {"100%25 and 100%", {"100%"}, "[REDACTED] and [REDACTED]"},     // a '%' of the secret itself
      {"a+b a b", {"a+b"}, "[REDACTED] [REDACTED]"},                   // a '+' decoded as a blank
      {"%ZZKEY\\", {"KEY"}, "%ZZ[REDACTED]\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.text, c.secrets), c.out) << c.text;
}

// The book is process-wide: the cases below use values of their own.
TEST(SecretBook, RememberedValuesAreHiddenAndShortPersonalOnesAreNot) {
  using namespace pellora::redaction;
  RememberSecret("book-secret");
  RememberSecret("");
  RememberPersonal("Jo");  // too short to hide without blanking out other words
  RememberPersonal("  Ann Booker <ann@book.test>  ");
  EXPECT_EQ(RedactRemembered("s=book%2Dsecret Jo; Ann Booker wrote from ann%40book.test"),
            "s=[REDACTED] Jo; [REDACTED] wrote from [REDACTED]");
  // Only spaces and tabs are cut: another control byte stays part of the value.
  RememberPersonal("\tUl\v ");
  EXPECT_EQ(RedactRemembered("Ul\v and Ul"), "[REDACTED] and Ul");
}

// A page's flood of values pushes out only what was not remembered again.
TEST(SecretBook, TheLeastRecentlyRememberedIsForgottenPastTheBound) {
  using namespace pellora::redaction;
  RememberSecret("kept-token");
  RememberSecret("flooded-out");
  for (std::size_t i = 0; i < kMaxRemembered; ++i) {
    RememberSecret("bound-" + std::to_string(1000 + i));
    RememberSecret("kept-token");  // as every save of the record does
  }
  const std::string newest = "bound-" + std::to_string(1000 + kMaxRemembered - 1);
  EXPECT_EQ(RedactRemembered("flooded-out " + newest + " kept-token"), "flooded-out [REDACTED] [REDACTED]");
}

// Nor can it make the book hold megabytes: long values push out the oldest
// by their size, and one longer than any secret is not kept at all.
TEST(SecretBook, LongValuesAreBoundedInAllAndTheLongestNotKept) {
  using namespace pellora::redaction;
  RememberSecret("bytes-token");
  RememberSecret("bytes-pushed-out");
  const std::string huge(kLongestRemembered + 1, 'h');
  RememberSecret(huge);
  for (std::size_t i = 0; i < 2 * kMaxRememberedBytes / kLongestRemembered; ++i) {
    RememberSecret(std::string(kLongestRemembered - 8, 'a' + i % 26) + std::to_string(1000 + i));
    RememberSecret("bytes-token");
  }
  EXPECT_EQ(RedactRemembered("bytes-token bytes-pushed-out"), "[REDACTED] bytes-pushed-out");
  EXPECT_EQ(RedactRemembered(huge), huge);
}

TEST(RedactingConsole, ASecretWrittenInPiecesIsHiddenAndLinesOfThreadsStayWhole) {
  using namespace pellora::redaction;
  RememberSecret("console-secret");
  std::ostringstream sink;
  std::ostream out(sink.rdbuf());
  RedactConsole(out);
  out << "one console-";
  out << "secret line\n" << "flushed piece" << std::flush;
  EXPECT_EQ(sink.str(), "one [REDACTED] line\nflushed piece");

  sink.str("");
  std::vector<std::thread> threads;
  for (char c : {'a', 'b', 'c', 'd'})
    threads.emplace_back([&out, c] {
      for (int i = 0; i < 200; ++i) out << std::string(20, c) << std::string(20, c) << '\n';
    });
  for (auto& t : threads) t.join();
  std::istringstream lines(sink.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_EQ(line, std::string(40, line[0])) << "mixed line";
  EXPECT_EQ(count, 800);
}

TEST(RedactedLog, EveryEntryPassesTheBook) {
  pellora::redaction::RememberSecret("log-secret/1");
  const test_files::TempDir dir("redaction-log");
  ASSERT_TRUE(pellora::logger::SetLogDir(dir.path(), "support.log", "1.0").ok());
  pellora::logger::Error("service said: token log-secret%2f1 is \"log-secret\\/1\"");
  std::ifstream in(dir / "support.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("service said: token [REDACTED] is \"[REDACTED]\""), std::string::npos) << text;
  EXPECT_EQ(text.find("log-secret"), std::string::npos);
}

}  // namespace
