#pragma once
// Versions as dotted numbers: "1.2.10" is newer than "1.2.9", and missing
// parts count as 0 ("1.2" is "1.2.0").
#include <optional>
#include <string_view>
#include <vector>

namespace pellora::packagesig {

using DottedVersion = std::vector<unsigned long long>;

// One or more parts of 1 to 18 decimal digits joined by single dots;
// nullopt for anything else (blanks, signs, letters, empty parts).
std::optional<DottedVersion> ParseDottedVersion(std::string_view text);

// The dotted numbers a version begins with ("7.2" of "7.2-beta", "7.2.1" of
// "7.2.1rc1"); nullopt when it begins with none.
std::optional<DottedVersion> ParseLeadingVersion(std::string_view text);

// Below zero when a is older than b, zero when equal, above when newer.
int CompareVersions(const DottedVersion& a, const DottedVersion& b);

}  // namespace pellora::packagesig
