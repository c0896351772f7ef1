#pragma once
// The launcher's own texts in the customer's language. Write a text the
// customer sees as Tr("English text") (xgettext finds it by that name, see
// launcher/texts/po/README); log lines stay in English and never go
// through Tr. Callable from any thread.
#include <string>

namespace pellora::texts {

// Chooses the language (see ChooseLanguage) among the catalogues under
// `localeDir` (<localeDir>/<name>/LC_MESSAGES/pellora.mo) and loads its
// catalogue. Call at start and whenever the record's Language changes; a
// catalogue that cannot be read leaves the texts in English, with a log line.
void UseLanguage(const std::string& recordLanguage, const std::string& localeDir);
// The same with the installed catalogues ($RESOURCE/locale).
void UseLanguage(const std::string& recordLanguage);

// `english` in the chosen language; itself when the catalogue has no
// translation.
std::string Tr(const char* english);
// The chosen catalogue's name ("de", "zh_CN"), "en" for English.
std::string Language();
// Whether the chosen language is written right to left (its catalogue
// translates "default:LTR" as "default:RTL", as toolkits' catalogues do).
bool RightToLeft();

}  // namespace pellora::texts
