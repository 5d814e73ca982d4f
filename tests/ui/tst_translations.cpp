// The English translation is complete and current: every text of the sources has a finished
// translation that keeps its placeholders, the translation the program embeds is the one in the
// repository, and lupdate run over the sources finds nothing new.

#include "support/shown_texts.h"
#include "ui/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

// One translation entry of a .ts file, with the context it stood under.
struct Message {
    QString context;
    QString source;
    QString translation;
    QString type; // the translation's type attribute: empty when finished
};

// The directory macro is joined to the path as adjacent literals, so it has to expand to a string
// literal.
const QString kTsFile = QStringLiteral(TARVIK_SOURCE_DIR "/translations/tarvik_en.ts");

// Reads the messages in file order. A context is named once and applies to each message after it
// until the next name. A message is added when its translation element is reached, so one without
// that element is not returned. sourceLanguage, if given, is written when the TS element is met. A
// file that cannot be read or parsed ends the test program.
QList<Message> readTs(const QString& path, QString* sourceLanguage = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"TS"_s && sourceLanguage)
            *sourceLanguage = xml.attributes().value(u"sourcelanguage"_s).toString();
        else if (xml.name() == u"name"_s)
            context = xml.readElementText();
        else if (xml.name() == u"message"_s)
            current = Message{.context = context, .source = {}, .translation = {}, .type = {}};
        else if (xml.name() == u"source"_s)
            current.source = xml.readElementText();
        else if (xml.name() == u"translation"_s) {
            // The attributes belong to the start tag, so they are taken before readElementText
            // moves the reader on to the end tag.
            current.type = xml.attributes().value(u"type"_s).toString();
            // readElementText raises a reader error if it meets a child element, so a translation
            // split into plural forms would end in the qFatal below.
            current.translation = xml.readElementText();
            messages.append(current);
        }
    }
    // The loop also stops at a parse error, since atEnd is true then; without this check a broken
    // file would pass for a short one.
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(path), qPrintable(xml.errorString()));
    return messages;
}

// Sorted, so a translation may reorder its markers but not drop or repeat one: "%2 of %1" and "%1:
// %2" both give %1, %2, while "%1 %1" differs from "%1".
QStringList placeholders(const QString& text)
{
    static const QRegularExpression marker(u"%\\d+"_s);
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

} // namespace

class TestTranslations final : public QObject {
    Q_OBJECT

private slots:
    void everyTextIsTranslated()
    {
        QString sourceLanguage;
        const QList<Message> messages = readTs(kTsFile, &sourceLanguage);
        QCOMPARE(sourceLanguage, u"zh_CN"_s);
        // With few or no messages read, the loop below would find no fault and the test would pass
        // without having checked much.
        QVERIFY(messages.size() > 50);
        // Faults are collected and reported together, so one run names each message that needs
        // work. The chain below records only the first fault of a message.
        QStringList faults;
        for (const Message& m : messages) {
            const QString where = m.context + u": "_s + m.source;
            if (!m.type.isEmpty())
                faults << where + u" is "_s + m.type;
            else if (m.translation.trimmed().isEmpty())
                faults << where + u" has no translation"_s;
            else if (placeholders(m.translation) != placeholders(m.source))
                faults << where + u" loses or adds a placeholder: "_s + m.translation;
            else if (test::hasHan(m.translation))
                faults << where + u" is still Chinese: "_s + m.translation;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The program speaks what the repository's file says, message for message: a translation
    // built from an older file, or none at all, fails here.
    void embeddedTranslationIsTheRepositorys()
    {
        ui::setLanguage(ui::Language::English);
        QCOMPARE(ui::currentLanguage(), ui::Language::English);
        QStringList faults;
        for (const Message& m : readTs(kTsFile)) {
            // The byte arrays are temporaries that live until the end of this statement, long
            // enough for the call. translate returns the source text when it finds no translation,
            // so a missing entry shows up as Chinese in the comparison.
            const QString spoken = QCoreApplication::translate(m.context.toUtf8().constData(),
                                                               m.source.toUtf8().constData());
            if (spoken != m.translation)
                faults << m.context + u": "_s + m.source + u" -> "_s + spoken;
        }
        // The language is set back before the checks that can leave the function, so a failure
        // does not leave English on for later tests.
        ui::setLanguage(ui::Language::Chinese);
        // Chinese is the language of the sources, so the text must come back unchanged.
        QCOMPARE(QCoreApplication::translate("tarvik::LoginPage", "登录"), u"登录"_s);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // lupdate over the sources into a copy of the file: a text added to the code without a
    // translation, or one that left the code, changes the copy.
    void lupdateFindsNothingNew()
    {
        const QString lupdate = QStringLiteral(TARVIK_LUPDATE);
        if (lupdate.isEmpty() || !QFile::exists(lupdate))
            QSKIP("no lupdate (qt6-l10n-tools) to run here: a cross build's tests run where the "
                  "host's tools do not");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // lupdate rewrites the file it is given, so it works on a copy and the repository stays
        // untouched.
        const QString copy = dir.filePath(u"tarvik_en.ts"_s);
        QVERIFY(QFile::copy(kTsFile, copy));
        QProcess run;
        // Error output is merged in, so the failure message below carries what lupdate said on
        // either channel.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // Leaving out locations keeps the file the same when code merely moves, and dropping
        // obsolete entries makes a removed text show as a difference.
        run.start(lupdate, {u"-silent"_s, u"-locations"_s, u"none"_s, u"-no-obsolete"_s,
                            u"-source-language"_s, u"zh_CN"_s, u"-target-language"_s, u"en"_s,
                            QStringLiteral(TARVIK_SOURCE_DIR "/src"), u"-ts"_s, copy});
        // Two minutes at most; the result is also false if the process could not be started.
        QVERIFY(run.waitForFinished(120000));
        QVERIFY2(run.exitCode() == 0, run.readAll().constData());

        QFile before(kTsFile);
        QFile after(copy);
        QVERIFY(before.open(QIODevice::ReadOnly) && after.open(QIODevice::ReadOnly));
        // The files are compared byte for byte. What follows only works out what to name in the
        // failure.
        if (before.readAll() == after.readAll())
            return;
        QSet<QString> known;
        // The separator keeps context and source apart: without it, "ab" with "c" and "a" with
        // "bc" would give the same key.
        for (const Message& m : readTs(kTsFile))
            known.insert(m.context + u'\x1f' + m.source);
        QStringList changed;
        // Lists entries that are new or unfinished in the copy. A text that left the code is
        // absent from the copy, so it is not listed, but the test still fails.
        for (const Message& m : readTs(copy)) {
            if (!known.contains(m.context + u'\x1f' + m.source) || !m.type.isEmpty())
                changed << m.context + u": "_s + m.source;
        }
        QFAIL(qPrintable(u"translations/tarvik_en.ts is not current (run the tarvik_lupdate "
                         "target and translate what it adds):\n"_s +
                         changed.join(u'\n')));
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
