/*
 * Tests how a credential value too long for one entry is split into a header entry and pieces, and
 * how it is put together again. Most cases run SystemPreferences over in-memory entries, which the
 * test can refuse, alter or list by name; one case goes through the real credential store. The
 * entries are the only state that stores share, so two stores over the same entries must
 * understand each other's layout. Refusals are set after the starting value is written and before
 * the operation under test.
 */
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/session.h"
#include "support/coro_test.h"
#include "support/memory_credentials.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <memory>
#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

constexpr qsizetype kPiece = SystemPreferences::credentialPieceBytes;

// The in-memory entries are looked up by this bare key plus a piece suffix, whereas the real store
// needs the name from credentialEntryName.
const QString kKey = u"auth_cookies"_s;

QString big(QChar fill)
{
    // The fill characters used here are ASCII, one byte each in UTF-8, so the value is three times
    // what one entry may hold and has to be split.
    return QString(3 * kPiece, fill);
}

// A value stored split in the first form (pieces `key.1`, `key.2`, ...), as earlier versions
// of the program wrote it.
void storeFirstForm(test::MemoryCredentials& entries, const QString& value)
{
    // The lengths are uneven on purpose of the format: the caller's 1200 characters become pieces
    // of 300, 500 and 400, so a reader cannot derive them from its own piece size.
    const QStringList pieces = {value.left(300), value.mid(300, 500), value.mid(800)};
    const QByteArray utf8 = value.toUtf8();
    // The header line gives the piece count, the UTF-8 byte length and the SHA-256 of the whole
    // value. The first piece follows in the same entry, so the count of 3 goes with just two
    // further entries, .1 and .2.
    entries.values.insert(
        kKey, u"tarvik-split/1 %1 %2 %3\n"_s.arg(pieces.size())
                      .arg(utf8.size())
                      .arg(QString::fromLatin1(
                          QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex())) +
                  pieces[0]);
    entries.values.insert(kKey + u".1"_s, pieces[1]);
    entries.values.insert(kKey + u".2"_s, pieces[2]);
}

} // namespace

class TestSplitCredentials final : public QObject {
    Q_OBJECT

private slots:
    // A write that the store refuses part way leaves the stored value whole; a write whose new
    // value stands is a success even when the old value's pieces cannot all be removed.
    void writeFailsOnlyWhenTheNewValueIsNotStored_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("refusedWrites");   // name pattern; empty: none
        QTest::addColumn<QString>("refusedRemovals"); // name pattern; empty: none
        QTest::addColumn<bool>("succeeds");

        const QString small = u"sid=1"_s;
        // The first write into an empty store uses the a pieces, so replacing it goes to the b
        // pieces. Refusing .b2 stops the new value part way while the header still leads to the
        // old one.
        QTest::newRow("split over split, a piece refused")
            << big(u'o') << big(u'n') << kKey + u"\\.b2"_s << QString() << false;
        QTest::newRow("split over split, the first entry refused")
            << big(u'o') << big(u'n') << kKey << QString() << false;
        // Writing the old value twice moves it to the b pieces, so the new value goes back to the
        // a names and the refusal has to be on .a1.
        QTest::newRow("split over split again, a piece refused")
            << big(u'o') << big(u'n') << kKey + u"\\.a1"_s << QString() << false;
        QTest::newRow("small over split, refused")
            << big(u'o') << small << kKey << QString() << false;
        QTest::newRow("split over small, a piece refused")
            << small << big(u'n') << kKey + u"\\.a1"_s << QString() << false;
        // The pattern needs a dot after the key, so it covers the pieces but not the first entry:
        // the new value is stored and only the clean-up fails.
        QTest::newRow("small over split, clean-up refused")
            << big(u'o') << small << QString() << kKey + u"\\..*"_s << true;
        QTest::newRow("split over split, clean-up refused")
            << big(u'o') << big(u'n') << QString() << kKey + u"\\..*"_s << true;
    }

    void writeFailsOnlyWhenTheNewValueIsNotStored()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, refusedWrites);
        QFETCH(QString, refusedRemovals);
        QFETCH(bool, succeeds);

        test::MemoryCredentials entries;
        SystemPreferences store(u"TarvikTest-split"_s, kPiece, &entries);
        test::wait(store.write(kKey, before));
        // "again": the stored value already uses the second run of pieces.
        if (QString::fromLatin1(QTest::currentDataTag()).contains(u"again"_s))
            test::wait(store.write(kKey, before));
        if (!refusedWrites.isEmpty())
            entries.refuse(u"write"_s, refusedWrites);
        if (!refusedRemovals.isEmpty())
            entries.refuse(u"remove"_s, refusedRemovals);

        const bool threw =
            test::expectThrows<PreferencesError>(store.write(kKey, after)).has_value();
        QCOMPARE(!threw, succeeds);
        // Refusals are lifted before the checks below; otherwise the closing removal would still
        // be refused in the clean-up rows.
        entries.acceptAll();
        // The outcome is one whole value or the other: the new one if the write succeeded, the old
        // one if it threw.
        QCOMPARE(test::wait(store.read(kKey)), std::optional(succeeds ? after : before));

        // Whatever was left behind, a removal clears it all.
        test::wait(store.remove(kKey));
        // This includes pieces that the current header does not name, such as those of a refused
        // write or a refused clean-up.
        QCOMPARE(entries.names(), QStringList());
    }

    // Splitting is for stores whose entries are small; a store without that limit keeps any
    // value in one entry, and every store reads and replaces a value stored either way.
    void eachStoreReadsBothForms_data()
    {
        // A piece size of 0 means that the store does not split.
        QTest::addColumn<qsizetype>("writerPiece");
        QTest::addColumn<qsizetype>("readerPiece");
        QTest::addColumn<bool>("firstForm");
        QTest::newRow("split, read whole") << kPiece << qsizetype(0) << false;
        QTest::newRow("whole, read by a splitting store") << qsizetype(0) << kPiece << false;
        QTest::newRow("first split form, read whole") << kPiece << qsizetype(0) << true;
        QTest::newRow("first split form, read split") << kPiece << kPiece << true;
    }

    void eachStoreReadsBothForms()
    {
        QFETCH(qsizetype, writerPiece);
        QFETCH(qsizetype, readerPiece);
        QFETCH(bool, firstForm);

        QString value;
        for (int i = 0; value.size() < 16 * 1024; ++i)
            value += u"c%1=%2; "_s.arg(i).arg(QUuid::createUuid().toString(QUuid::Id128));
        test::MemoryCredentials entries;
        SystemPreferences writer(u"TarvikTest-split"_s, writerPiece, &entries);
        SystemPreferences reader(u"TarvikTest-split"_s, readerPiece, &entries);
        if (firstForm)
            storeFirstForm(entries, value.left(1200));
        else
            test::wait(writer.write(kKey, value));
        // Just one combination leaves a single entry: a writer that does not split. The first form
        // takes three entries and a splitting writer several.
        QCOMPARE(entries.names().size() == 1, !firstForm && writerPiece == 0);
        QCOMPARE(test::wait(reader.read(kKey)), firstForm ? value.left(1200) : value);

        // The new value is over 16 KB even where the stored one was 1200 characters, so a
        // splitting reader must split it.
        const QString next = value + u"n=1"_s;
        test::wait(reader.write(kKey, next));
        QCOMPARE(test::wait(writer.read(kKey)), next);
        // The form follows the store that wrote last, not the form it replaced.
        QCOMPARE(entries.names().size() == 1, readerPiece == 0);
        test::wait(reader.write(kKey, u"sid=1"_s));
        // A short value fits in the first entry, so pieces left from either form would show up
        // here as extra names.
        QCOMPARE(entries.names(), QStringList{kKey});
    }

    // The program's own store splits only on Windows, where one credential cannot hold a
    // cookie jar; the real credential store shows it.
    void systemStoreSplitsOnlyOnWindows()
    {
        const QString service = u"TarvikTest-"_s + QUuid::createUuid().toString(QUuid::Id128);
        const std::unique_ptr<Preferences> store = Session::openSystemStore(service);
        const QString value = QString(16 * 1024, u'c');
        test::wait(store->write(kKey, value));

        const auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        // A QKeychain job deletes itself after finishing by default. Here the unique_ptr owns it,
        // and its error and text are read after the signal.
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(SystemPreferences::credentialEntryName(service, kKey));
        QSignalSpy done(job.get(), &QKeychain::Job::finished);
        job->start();
        QVERIFY(done.wait(10000));
        QCOMPARE(job->error(), QKeychain::NoError);
#if defined(Q_OS_WIN)
        // The prefix stops before the format number, so the check holds for either split form.
        QVERIFY(job->textData().startsWith(u"tarvik-split/"_s));
#else
        QCOMPARE(job->textData(), value);
#endif
        QCOMPARE(test::wait(store->read(kKey)), value);
        test::wait(store->remove(kKey));
    }

    void damagedValueIsItsOwnError_data()
    {
        QTest::addColumn<QString>("piece");
        // Null and empty differ here: a null QString survives the fetch and selects removal.
        QTest::addColumn<QString>("replacement"); // null: the piece is removed
        // An empty piece name means the first entry itself, as in the last row, whose header has
        // an unknown format number.
        QTest::newRow("piece missing") << u".a1"_s << QString();
        QTest::newRow("piece replaced") << u".a2"_s << u"y"_s;
        QTest::newRow("header unreadable") << QString() << u"tarvik-split/9 x\n"_s;
    }

    void damagedValueIsItsOwnError()
    {
        QFETCH(QString, piece);
        QFETCH(QString, replacement);
        test::MemoryCredentials entries;
        SystemPreferences store(u"TarvikTest-split"_s, kPiece, &entries);
        test::wait(store.write(kKey, big(u'z')));
        const QString name = kKey + piece;
        // Without this check a wrong piece name would add a stray entry or remove nothing, and the
        // stored value would stay undamaged.
        QVERIFY(entries.values.contains(name));
        if (replacement.isNull())
            entries.values.remove(name);
        else
            entries.values[name] = replacement;
        QVERIFY(test::expectThrows<DamagedValueError>(store.read(kKey)));
        // A store that merely refuses is not damage.
        entries.refuse(u"read"_s, kKey + u".*"_s);
        // The value is still damaged, but the pattern covers the first entry and the pieces, so
        // the refusal comes before any damage can be seen and must be reported as a plain
        // PreferencesError.
        QVERIFY(!test::expectThrows<DamagedValueError>(store.read(kKey)));
        QVERIFY(test::expectThrows<PreferencesError>(store.read(kKey)));
    }
};

QTEST_GUILESS_MAIN(TestSplitCredentials)
#include "tst_split_credentials.moc"
