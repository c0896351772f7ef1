/*
 * Feeds agent output to AgentOutput in pieces and checks the kept text, the byte counts and the
 * crash keyword flag. Feed appends the pieces in order and calls Finish before it reads Text,
 * because bytes that may begin a secret are held back until then. Several tests move the cut
 * between pieces through the input, so a match must not depend on where one Append ends.
 */
#include <gtest/gtest.h>

#include "launcher/session/agent_output.h"

namespace pellora::session {
namespace {

std::string Feed(AgentOutput& out, const std::vector<std::string>& pieces) {
  for (const auto& p : pieces) out.Append(p);
  out.Finish();
  return out.Text();
}

TEST(SessionAgentOutput, KeywordsFoundAcrossPieces) {
  for (auto keyword : kCrashKeywords) {
    std::string k(keyword);
    for (size_t cut = 0; cut <= k.size(); ++cut) {
      AgentOutput out({});
      // At cut == k.size() the middle piece is empty, and std::min keeps the last substr in range,
      // where cut + 1 would throw std::out_of_range.
      Feed(out, {"noise " + k.substr(0, cut), k.substr(cut, 1), k.substr(std::min(k.size(), cut + 1)) + " more"});
      EXPECT_TRUE(out.crashKeywordSeen()) << k << " cut at " << cut;
    }
  }
  AgentOutput single({});
  Feed(single, {"p", "a", "n", "i", "c", ":"});
  EXPECT_TRUE(single.crashKeywordSeen());

  AgentOutput none({});
  Feed(none, {"Panic: ", "fatal  error", "signal ", "panic"});
  EXPECT_FALSE(none.crashKeywordSeen());
}

TEST(SessionAgentOutput, KeepsFirstAndLastBytesAndCountsAll) {
  constexpr size_t keep = 1000;
  AgentOutput out({}, keep);
  std::string head(keep, 'h'), middle(5 * keep + 17, 'm'), tail(keep, 't');
  std::string all = head + middle + tail;
  // The 7017 bytes go in as 21 pieces of 333 and one of 24, so the borders at 1000 and 6017 both
  // fall inside a piece.
  for (size_t i = 0; i < all.size(); i += 333) out.Append(std::string_view(all).substr(i, 333));
  out.Finish();
  EXPECT_EQ(out.totalBytes(), all.size());
  EXPECT_EQ(out.leftOutBytes(), middle.size());
  EXPECT_EQ(out.Text(), head + "\n[... " + std::to_string(middle.size()) + " bytes of output left out ...]\n" + tail);

  // The real bound: many megabytes in, two mebibytes and a line out.
  AgentOutput big({});
  std::string chunk(65536, 'x');
  for (int i = 0; i < 400; ++i) big.Append(chunk);  // 25 MiB
  big.Append("panic: at the end");
  big.Finish();
  EXPECT_EQ(big.totalBytes(), 400u * 65536 + 17);
  EXPECT_LE(big.Text().size(), 2 * kKeptOutputBytes + 100);
  EXPECT_TRUE(big.crashKeywordSeen());
  EXPECT_NE(big.Text().find("panic: at the end"), std::string::npos);

  AgentOutput small({}, keep);
  EXPECT_EQ(Feed(small, {"short ", "text"}), "short text");
  small.Clear();
  EXPECT_EQ(small.totalBytes(), 0u);
  EXPECT_EQ(Feed(small, {"again"}), "again");
}

TEST(SessionAgentOutput, SecretsRedactedAlsoWhenSplit) {
  const std::string token = "tok-0123456789abcdef";
  const std::string text = "Settings: {\"SessionToken\":\"" + token + "\"} and again " + token;
  for (size_t cut = 1; cut < text.size(); ++cut) {
    AgentOutput out({token, "short"});
    std::string kept = Feed(out, {text.substr(0, cut), text.substr(cut)});
    EXPECT_EQ(kept, "Settings: {\"SessionToken\":\"[REDACTED]\"} and again [REDACTED]") << "cut at " << cut;
    // The count is of bytes received: 80 here, though the redacted text has only 60.
    EXPECT_EQ(out.totalBytes(), text.size());
  }
  // Held-back bytes that turn out to be no secret are kept at the end.
  AgentOutput out({token});
  EXPECT_EQ(Feed(out, {"ends with tok-01"}), "ends with tok-01");
}

}  // namespace
}  // namespace pellora::session
