#include "launcher/texts/texts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "launcher/paths/paths.h"
#include "launcher/texts/catalogue.h"
#include "launcher/texts/language.h"
#include "internal/logger/logger.h"

namespace pellora::texts {
namespace {

// Marks a text for the catalogues that is looked up by other means than Tr.
constexpr const char* Marked(const char* english) { return english; }

// TRANSLATORS: "default:RTL" for a language written right to left, else
// "default:LTR".
constexpr const char* kDirection = Marked("default:LTR");

struct Chosen {
  std::string language = "en";
  Catalogue catalogue;
  bool rightToLeft = false;
};

std::mutex chosenLock;
std::shared_ptr<const Chosen> chosen = std::make_shared<Chosen>();

std::shared_ptr<const Chosen> Current() {
  std::lock_guard<std::mutex> hold(chosenLock);
  return chosen;
}

std::string CataloguePath(const std::string& localeDir, const std::string& name) {
  return localeDir + "/" + name + "/LC_MESSAGES/pellora.mo";
}

}  // namespace

void UseLanguage(const std::string& recordLanguage, const std::string& localeDir) {
  auto next = std::make_shared<Chosen>();
  next->language = ChooseLanguage(
      recordLanguage, [](const char* name) { return std::getenv(name); },
      [&](const std::string& name) {
        struct stat st {};
        return ::stat(CataloguePath(localeDir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      });
  if (next->language != "en") {
    auto read = Catalogue::Read(CataloguePath(localeDir, next->language));
    if (read) {
      next->catalogue = std::move(*read);
      const std::string* direction = next->catalogue.Find(kDirection);
      next->rightToLeft = direction && *direction == "default:RTL";
    } else {
      logger::Warn("Launcher texts stay in English: " + read.error().text());
      next->language = "en";
    }
  }
  std::lock_guard<std::mutex> hold(chosenLock);
  if (next->language != chosen->language) logger::Info("Launcher texts in language: " + next->language);
  chosen = std::move(next);
}

void UseLanguage(const std::string& recordLanguage) { UseLanguage(recordLanguage, paths::RESOURCE + "/locale"); }

std::string Tr(const char* english) {
  auto now = Current();
  const std::string* translated = now->catalogue.Find(english);
  return translated ? *translated : std::string(english);
}

std::string Language() { return Current()->language; }

bool RightToLeft() { return Current()->rightToLeft; }

}  // namespace pellora::texts
