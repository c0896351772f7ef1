#pragma once
// One compiled gettext catalogue (a .mo file): the English texts and their
// translations.
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/result/result.h"

namespace pellora::texts {

class Catalogue {
 public:
  // Reads a .mo file of either byte order. An error for a file that is
  // missing, larger than 1 MiB or not a catalogue.
  static Result<Catalogue> Read(const std::string& path);
  // From the bytes of a .mo file.
  static Result<Catalogue> Parse(std::string_view bytes);

  // The translation of `english`; nullptr when the catalogue has none (or an
  // empty one, which gettext also shows as the English text).
  const std::string* Find(std::string_view english) const;
  size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, std::string> texts_;
};

}  // namespace pellora::texts
