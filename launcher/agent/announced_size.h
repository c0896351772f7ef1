#pragma once
// The package size that the fetch tool reports from the server's answer, read
// from what the tool writes to its standard error while it downloads.
#include <string>
#include <string_view>

namespace pellora::agent {

// Reads the tool's diagnostic output piece by piece: wget's "Length: N" line
// and the "Total" column of curl's progress meter. The last size seen counts
// (a redirect's answer comes before the package's).
class AnnouncedSize {
 public:
  void Feed(std::string_view output);
  // The size in bytes, -1 while none has been seen. curl rounds large totals
  // ("12.3M"), so its size is near, not exact.
  long long bytes() const { return bytes_; }

 private:
  void Line(std::string_view line);
  std::string pending_;  // a line not yet ended
  long long bytes_ = -1;
};

}  // namespace pellora::agent
