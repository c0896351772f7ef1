#include "launcher/texts/language.h"

#include <cctype>

namespace pellora::texts {
namespace {

bool IsEnglish(const std::string& name) { return name == "en" || name.rfind("en_", 0) == 0; }

}  // namespace

std::vector<std::string> CatalogueNames(std::string_view tag) {
  // "ll_CC.codeset@modifier" as locales name it, "ll-CC" as pages do.
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return {};
  std::string language, region;
  size_t cut = tag.find_first_of("_-");
  for (char c : tag.substr(0, cut)) language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (cut != std::string_view::npos)
    for (char c : tag.substr(cut + 1)) region += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> names;
  if (!region.empty()) names.push_back(language + "_" + region);
  names.push_back(language);
  // Chinese without a region is most often written in simplified characters.
  if (language == "zh" && region.empty()) names.push_back("zh_CN");
  return names;
}

std::string ChooseLanguage(std::string_view recordLanguage, const std::function<const char*(const char*)>& env,
                           const std::function<bool(const std::string&)>& have) {
  auto served = [&](std::string_view tag) -> std::string {
    for (const std::string& name : CatalogueNames(tag))
      if (IsEnglish(name) || have(name)) return IsEnglish(name) ? "en" : name;
    return "";
  };
  if (std::string chosen = served(recordLanguage); !chosen.empty()) return chosen;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(variable);
    if (!value || !*value) continue;
    // The first one set is the desktop's language, served or not.
    std::string chosen = served(value);
    return chosen.empty() ? "en" : chosen;
  }
  return "en";
}

}  // namespace pellora::texts
