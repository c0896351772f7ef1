#pragma once
// Whether a JSON text names a member twice in one object. Readers differ on
// which of the two counts, so a signed text that has one could say one thing
// to this client and another to the company's own checks.
#include <string_view>

namespace pellora::packagesig {

// True for a text with a duplicate member at any depth; false for one
// without (and for no JSON at all, which its parser refuses anyway).
bool HasDuplicateMembers(std::string_view text);

}  // namespace pellora::packagesig
