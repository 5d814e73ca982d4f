/*
 * Switches the interface between Chinese, the language of the source texts, and English, which
 * comes from an embedded translation. A stored code becomes a LanguageChoice, resolveLanguage()
 * turns that into a Language, and setLanguage() installs or removes the translator. Qt then sends
 * LanguageChange events, on which each binding made by bindTexts() sets its owner's texts again.
 */
#include "ui/language.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTranslator>

#include <memory>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

namespace {

Language g_language = Language::Chinese;

QTranslator& englishTranslator()
{
    // Kept for the whole run because installTranslator() does not take ownership.
    static QTranslator translator;
    return translator;
}

// A child of its owner, so the binding ends with it; whatever the callback captures must live as
// long as the owner.
class TextBinding final : public QObject {
public:
    TextBinding(QObject* owner, std::function<void()> apply)
        : QObject(owner), _apply(std::move(apply))
    {
        owner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            _apply();
        // Not consumed, so the owner still handles the event itself.
        return false;
    }

private:
    std::function<void()> _apply;
};

} // namespace

Language systemLanguage(const QStringList& uiLanguages)
{
    // Chinese anywhere in the list wins, but English counts only in first place: "en-US", "zh-CN"
    // gives Chinese, and so does "fr-FR", "en-US".
    for (const QString& name : uiLanguages) {
        if (name.startsWith(u"zh"_s, Qt::CaseInsensitive))
            return Language::Chinese;
    }
    if (!uiLanguages.isEmpty()) {
        const QString& first = uiLanguages.first();
        if (first.compare(u"en"_s, Qt::CaseInsensitive) == 0 ||
            first.startsWith(u"en-"_s, Qt::CaseInsensitive) ||
            first.startsWith(u"en_"_s, Qt::CaseInsensitive))
            return Language::English;
    }
    return Language::Chinese;
}

Language resolveLanguage(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::Chinese:
        return Language::Chinese;
    case LanguageChoice::English:
        return Language::English;
    case LanguageChoice::System:
        break;
    }
    return systemLanguage();
}

QString languageChoiceCode(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::Chinese:
        return u"zh_CN"_s;
    case LanguageChoice::English:
        return u"en"_s;
    case LanguageChoice::System:
        break;
    }
    return u"system"_s;
}

LanguageChoice languageChoiceFromCode(const QString& code)
{
    if (code == u"system"_s)
        return LanguageChoice::System;
    if (code == u"en"_s)
        return LanguageChoice::English;
    // Takes "zh_CN" as well as empty or unknown codes.
    return LanguageChoice::Chinese;
}

void setLanguage(Language language)
{
    if (language == g_language)
        return;
    QTranslator& english = englishTranslator();
    if (language == Language::English) {
        // Built from translations/tarvik_en.ts and embedded; its absence is a broken build.
        if (english.isEmpty() && !english.load(u":/i18n/tarvik_en.qm"_s)) {
            qWarning("tarvik: the English translation is missing from the program");
            // Returning before g_language changes keeps currentLanguage() true to what is shown
            // and lets a later call try again.
            return;
        }
        QCoreApplication::installTranslator(&english);
    } else {
        QCoreApplication::removeTranslator(&english);
    }
    g_language = language;
}

Language currentLanguage()
{
    return g_language;
}

void bindTexts(QObject* owner, std::function<void()> apply)
{
    apply();
    new TextBinding(owner, std::move(apply));
}

} // namespace tarvik::ui
