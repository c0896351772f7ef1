#pragma once
// A console stream that also keeps the last line written through it, so a
// step that reports its failure only as a console line can name the cause
// to someone else too.
#include <ostream>
#include <streambuf>
#include <string>

namespace pellora::agent {

class ConsoleTee : private std::streambuf, public std::ostream {
 public:
  explicit ConsoleTee(std::ostream& out) : std::ostream(this), out_(out) {}
  // The last line with text in it, without its line end ("" when none).
  std::string lastLine() const;

 private:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

  std::ostream& out_;
  std::string current_;
  std::string last_;
};

}  // namespace pellora::agent
