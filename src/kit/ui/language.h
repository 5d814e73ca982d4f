#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarvik::ui {

// The languages the program speaks. Chinese is the language its texts are written in; English
// comes from the embedded translation.
enum class Language { Chinese, English };

// What the user picked in the settings: the system's language, or one of ours.
enum class LanguageChoice { System, Chinese, English };

// The language the system's UI languages (most wanted first) ask for: Chinese when any of them
// is Chinese, English when the first is English, Chinese otherwise.
Language systemLanguage(const QStringList& uiLanguages = QLocale::system().uiLanguages());
Language resolveLanguage(LanguageChoice choice);

// The choice as it is kept in the settings ("system", "zh_CN", "en"). Anything else, and no
// choice at all, reads as Chinese: the program's users read Chinese whatever language their
// system is set to, so the system's language is only followed when the user asks for it.
QString languageChoiceCode(LanguageChoice choice);
LanguageChoice languageChoiceFromCode(const QString& code);

// Installs the translation for `language` (none for Chinese). When the language changes, every
// widget receives QEvent::LanguageChange and re-renders its texts.
void setLanguage(Language language);
Language currentLanguage();

// Runs `apply` now and again whenever `owner` receives QEvent::LanguageChange, for as long as
// `owner` lives: the place where a widget's own texts are set with tr(). Widgets hear of the
// change through their window; an object that is no widget binds to a widget it owns.
void bindTexts(QObject* owner, std::function<void()> apply);

} // namespace tarvik::ui
