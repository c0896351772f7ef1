// Text handled as text: the blanks each caller trims, and the last element of
// a path and what comes before it.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/lexicalpath/lexical_path.h"
#include "internal/text/trim.h"

namespace pellora {
namespace {

TEST(Trim, CutsOnlyTheNamedBlanksFromBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view blanks;
    std::string_view out;
  } cases[] = {
      {"  a b \t", text::kAsciiSpace, "a b"},
      {"\v\f\r\n a \n\v", text::kAsciiSpace, "a"},
      {"\v a \f", text::kSpaceAndLineEnds, "\v a \f"},
      {"\r\n a\t \r\n", text::kSpaceAndLineEnds, "a"},
      {"\n a \t", text::kSpaceAndTab, "\n a"},
      {" \t \t", text::kSpaceAndTab, ""},
      {"", text::kAsciiSpace, ""},
      {"inner  space", text::kAsciiSpace, "inner  space"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::Trim(c.in, c.blanks), c.out) << '"' << c.in << '"';
  EXPECT_EQ(text::Trim(" x\f"), "x");  // all of isspace unless told
}

TEST(LexicalPath, BaseNameAndDirName) {
  struct Case {
    std::string_view path, base, dir;
  } cases[] = {
      {"/usr/lib/libx.so.1", "libx.so.1", "/usr/lib"},
      {"a/b/", "b", "a/b"},
      {"name", "name", "."},
      {"/", "/", "/"},
      {"", "", "."},
      {"/top", "top", "/"},
      {"a//b", "b", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexicalpath::BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(lexicalpath::DirName(c.path), c.dir) << c.path;
  }
}

}  // namespace
}  // namespace pellora
