#pragma once
// Console lines of the agent update and the agent launch. The launch of an
// earlier session may print at the same time, so each text goes out whole in
// one write and is flushed at once.
#include <ostream>
#include <string_view>

namespace pellora::agent {

inline void Print(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace pellora::agent
