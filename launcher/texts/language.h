#pragma once
// Which language the launcher's own texts are shown in.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::texts {

// The catalogue names a language tag may be served by, best first: "de_AT",
// "de-AT.UTF-8@euro" and "de_AT" give "de_AT" then "de"; "zh" also gives
// "zh_CN". None for "", "C" and "POSIX".
std::vector<std::string> CatalogueNames(std::string_view tag);

// The record's `Language` when `have` has a catalogue for it, else the
// desktop's (the first set of LC_ALL, LC_MESSAGES and LANG, read through
// `env`) when `have` has one, else "en". English needs no catalogue: a
// record or desktop in English gives "en".
std::string ChooseLanguage(std::string_view recordLanguage,
                           const std::function<const char*(const char*)>& env,
                           const std::function<bool(const std::string&)>& have);

}  // namespace pellora::texts
