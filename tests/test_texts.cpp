// The launcher's own texts in the customer's language: the catalogues as
// built, the choice of language, and the strip's texts in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/bridge/join_status.h"
#include "launcher/texts/catalogue.h"
#include "launcher/texts/language.h"
#include "launcher/texts/texts.h"
#include "launcher/webview/offline_page.h"

namespace {

using namespace pellora;

const std::string kLocale = PELLORA_TEST_LOCALE_DIR;
const std::vector<std::string> kShipped = {"ar", "de", "es", "fr", "it", "ja", "nl", "pl", "pt", "zh_CN"};

// Sets the desktop's locale variables for one test and puts them back.
class DesktopLocale {
 public:
  explicit DesktopLocale(std::map<std::string, std::string> values) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* was = std::getenv(name);
      saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
      auto it = values.find(name);
      if (it == values.end()) ::unsetenv(name);
      else ::setenv(name, it->second.c_str(), 1);
    }
  }
  ~DesktopLocale() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    texts::UseLanguage("", kLocale + "/none");
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Texts, TheLanguageIsTheRecordsThenTheDesktopsThenEnglish) {
  const auto have = [](const std::string& name) { return name == "de" || name == "fr" || name == "zh_CN"; };
  struct Case {
    const char* record;
    std::map<std::string, std::string> env;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"de", {{"LANG", "fr_FR.UTF-8"}}, "de"},
      {"de-AT", {}, "de"},
      {"DE_at", {}, "de"},
      {"en", {{"LANG", "de_DE.UTF-8"}}, "en"},        // the page's English wins over the desktop
      {"xx", {{"LANG", "fr_FR.UTF-8"}}, "fr"},        // a language without a catalogue
      {"", {{"LANG", "fr_FR.UTF-8"}}, "fr"},
      {"", {{"LC_MESSAGES", "de_DE@euro"}, {"LANG", "fr_FR.UTF-8"}}, "de"},
      {"", {{"LC_ALL", "fr_CA.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, "fr"},
      {"", {{"LC_ALL", "sv_SE.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "en"},  // the desktop's is LC_ALL's
      {"", {{"LANG", "C.UTF-8"}}, "en"},
      {"", {}, "en"},
      {"zh", {}, "zh_CN"},
      {"zh-CN", {}, "zh_CN"},
  };
  for (const Case& c : cases) {
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(texts::ChooseLanguage(c.record, env, have), c.chosen) << "record " << c.record;
  }
}

TEST(Texts, EveryShippedCatalogueTranslatesTheStrip) {
  for (const std::string& name : kShipped) {
    auto c = texts::Catalogue::Read(kLocale + "/" + name + "/LC_MESSAGES/pellora.mo");
    ASSERT_TRUE(c.ok()) << c.error().text();
    for (const char* english : {"Close", "Close this message", "Support agent download",
                                "Session started: your support technician can now connect"}) {
      const std::string* t = c->Find(english);
      ASSERT_NE(t, nullptr) << name << ": " << english;
      EXPECT_NE(*t, english) << name;
    }
    EXPECT_EQ(*c->Find("default:LTR"), name == "ar" ? "default:RTL" : "default:LTR") << name;
  }
}

TEST(Texts, ABrokenCatalogueIsRefused) {
  std::string good;
  {
    std::ifstream in(kLocale + "/de/LC_MESSAGES/pellora.mo", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 28u);
  std::string lying = good;
  std::memset(lying.data() + 12, 0x7f, 4);  // the table of English texts far beyond the end
  for (const std::string& bytes : {std::string("abc"), std::string(64, 'x'), good.substr(0, good.size() / 2), lying})
    EXPECT_FALSE(texts::Catalogue::Parse(bytes).ok()) << bytes.size();
  EXPECT_TRUE(texts::Catalogue::Parse(good).ok());
}

TEST(Texts, TheStripSpeaksTheChosenLanguage) {
  using session::JoinFailure;
  struct Case {
    const char* record;
    std::map<std::string, std::string> env;
    std::string refused;
    std::string success;
    bool rightToLeft;
  };
  const std::vector<Case> cases = {
      {"de", {{"LANG", "en_US.UTF-8"}},
       "Der Support-Dienst hat diese Sitzung nicht angenommen. Pr\u00fcfen Sie den Sitzungsschl\u00fcssel und "
       "klicken Sie erneut auf \u201eBeitreten\u201c.",
       "Sitzung gestartet: Ihr Support-Techniker kann sich jetzt verbinden", false},
      {"ar", {},
       "\u0644\u0645 \u062a\u0642\u0628\u0644 \u062e\u062f\u0645\u0629 \u0627\u0644\u062f\u0639\u0645 "
       "\u0647\u0630\u0647 \u0627\u0644\u062c\u0644\u0633\u0629. \u062a\u062d\u0642\u0651\u0642 \u0645\u0646 "
       "\u0645\u0641\u062a\u0627\u062d \u0627\u0644\u062c\u0644\u0633\u0629 \u062b\u0645 \u0627\u0636\u063a\u0637 "
       "\u00ab\u0627\u0646\u0636\u0645\u0627\u0645\u00bb \u0645\u0631\u0629 \u0623\u062e\u0631\u0649.",
       "\u0628\u062f\u0623\u062a \u0627\u0644\u062c\u0644\u0633\u0629: \u064a\u0645\u0643\u0646 "
       "\u0644\u0641\u0646\u0651\u064a \u0627\u0644\u062f\u0639\u0645 \u0627\u0644\u0627\u062a\u0635\u0627\u0644 "
       "\u0627\u0644\u0622\u0646",
       true},
      {"", {{"LANG", "fr_FR.UTF-8"}},
       "Le service d\u2019assistance a refus\u00e9 cette session. V\u00e9rifiez la cl\u00e9 de session et "
       "cliquez \u00e0 nouveau sur \u00ab\u00a0Rejoindre\u00a0\u00bb.",
       "Session d\u00e9marr\u00e9e\u00a0: votre technicien d\u2019assistance peut maintenant se connecter", false},
      {"", {{"LANG", "sv_SE.UTF-8"}},
       "The support service did not accept this session. Check the session key and press Join again.",
       "Session started: your support technician can now connect", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("record ") + c.record);
    DesktopLocale desktop(c.env);
    texts::UseLanguage(c.record, kLocale);
    StatusStrip refused = bridge::FailureStatus(JoinFailure::SessionRefused);
    EXPECT_EQ(refused.text, c.refused);
    EXPECT_EQ(refused.rightToLeft, c.rightToLeft);
    EXPECT_EQ(bridge::SuccessStatus().text, c.success);
  }
  // The offline page's texts, and its direction.
  for (const auto& [record, heading, dir] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"ar", "\u0644\u0627 \u064a\u0648\u062c\u062f \u0627\u062a\u0635\u0627\u0644 "
                  "\u0628\u0627\u0644\u0625\u0646\u062a\u0631\u0646\u062a", "rtl"},
           {"nl", "Geen internetverbinding", "ltr"},
           {"en", "No internet connection", "ltr"}}) {
    DesktopLocale desktop({});
    texts::UseLanguage(record, kLocale);
    const std::string script = webview::OfflineTextsScript();
    EXPECT_NE(script.find("\"heading\":\"" + heading + "\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"dir\":\"" + dir + "\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"lang\":\"" + record + "\""), std::string::npos) << script;
  }
  // A number in a translated text.
  DesktopLocale desktop({});
  texts::UseLanguage("de", kLocale);
  EXPECT_EQ(bridge::DownloadingStatus(42, 100).text, "Support-Agent wird heruntergeladen\u2026 42 %");
  EXPECT_EQ(bridge::FailureStatus(JoinFailure::ServiceError, 404).text,
            "Der Support-Dienst konnte den Support-Agenten nicht bereitstellen (HTTP-Status 404). Bitte wenden Sie "
            "sich an Ihren Support-Kontakt.");
}

}  // namespace
