// The login screen's branding from the site configuration: heading, subtitle, notice, logo and
// whether registration is offered.
#include "services/site_branding.h"
#include "support/login_env.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::LoginEnv;
using test::ScriptedReply;

namespace {

// Serves both as the address the scripted replies answer and as the filter in logo(), which counts
// a request with another path as a logo fetch.
const QByteArray kSiteConfig = "/api/system/config/site";

// Begins with an XML declaration, so a row that draws it also shows that <svg need not stand at
// the very first byte.
const QByteArray kSvg = R"(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10" fill="#c00"/></svg>)";

// Encodes a real 8 by 4 picture in memory, so the raster rows go through actual decoding. QBuffer
// writes straight into `bytes`, which is why they can be returned while the buffer is still open.
QByteArray png()
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An SVG logo that draws a picture embedded under `mediaType`.
QByteArray svgEmbedding(const QByteArray& mediaType, const QByteArray& picture)
{
    // The raw literal stops right after "data:", and the last one closes the attribute and both
    // elements. With "image/png" the reference reads data:image/png;base64, followed by the
    // encoded picture. The label is written as given and never compared with the content, so a
    // test can mislabel a picture on purpose.
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
           R"(width="8" height="8"><image width="8" height="8" xlink:href="data:)" +
           mediaType + ";base64," + picture.toBase64() + R"("/></svg>)";
}

// An SVG that reaches for a file on a network share, as a picture embedded in a logo may.
const QByteArray kReachingSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
    R"(width="8" height="8"><image width="8" height="8" xlink:href="//127.0.0.1/share/a.png"/>)"
    R"(</svg>)";

// Call it before env.open(), because opening the page is what leads to the request. With `hold`
// the reply waits for env.server.release(), which lets a test look at the page, or act on it,
// before any configuration has arrived.
void serveConfig(LoginEnv& env, const QByteArray& json, bool hold = false)
{
    env.server.reply("GET", kSiteConfig,
                     {.status = 200, .body = json, .contentType = test::kJson, .hold = hold});
}

// The address is pasted into the JSON without escaping, so it must hold no quote or backslash. The
// site name is there for the tests to wait on: once "Acme" shows, the configuration has been
// applied.
QByteArray configWithLogo(const QString& logoUrl)
{
    return QByteArray(R"({"SITE_NAME":"Acme","LOGO_URL":")") + logoUrl.toUtf8() + "\"}";
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot of the same name ending
// in _data. A test that needs the page builds its own LoginEnv, so scripted replies and request
// counts do not carry over from one row to the next.
class TestLoginBranding : public QObject {
    Q_OBJECT

private slots:
    void defaultsWithoutConfiguration_data();
    void defaultsWithoutConfiguration();
    void textsFromConfiguration_data();
    void textsFromConfiguration();
    void descriptionFixesSubtitle();
    void allowRegister_data();
    void allowRegister();
    void forbiddingConfigurationEndsRegistrationMode();
    void logo_data();
    void logo();
    void svgLogoShowsEmptySpaceWhileLoading();
    void drippedLogoEndsAtTheDeadline_data();
    void drippedLogoEndsAtTheDeadline();
    void nonWebLogoIsNeverRead_data();
    void nonWebLogoIsNeverRead();
    void logoFollowsSafeRedirects_data();
    void logoFollowsSafeRedirects();
    void logoAddressesFetched_data();
    void logoAddressesFetched();
    void svgReferences_data();
    void svgReferences();
};

void TestLoginBranding::defaultsWithoutConfiguration_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cutOff");
    QTest::newRow("console answers 404") << 404 << QByteArray() << false;
    // The body would be a valid configuration, so the row fails if the body is applied without
    // regard to the status.
    QTest::newRow("console answers 500 with a configuration")
        << 500 << QByteArray(R"({"SITE_NAME":"x"})") << false;
    // Well-formed JSON with an array at the top: parsing succeeds, and it is the kind of the root
    // value that rules it out.
    QTest::newRow("not a JSON object") << 200 << QByteArray(R"(["SITE_NAME"])") << false;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false;
    // Status and JSON are both good here, and only the broken transfer tells that the reply must
    // not be used. Were it applied, the heading would read "x" and a notice would show.
    QTest::newRow("connection cut off")
        << 200 << QByteArray(R"({"SITE_NAME":"x","NOTICE":"n"})") << true;
}

void TestLoginBranding::defaultsWithoutConfiguration()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, cutOff);
    LoginEnv env;
    env.server.reply(
        "GET", kSiteConfig,
        {.status = status, .body = body, .contentType = test::kJson, .cutOffMidBody = cutOff});
    env.open();
    // The page shows the same defaults before any reply, so without this wait the checks below
    // would pass before the failure had even reached the client.
    QVERIFY(env.waitForReplies(1));

    QCOMPARE(env.labelText("siteName"), u"Tarvik"_s);
    QCOMPARE(env.labelText("subtitle"), u"登录以继续"_s);
    QCOMPARE(env.logo()->shown(), LoginLogo::Shown::Fallback);
    QVERIFY(!env.shown(env.notice()));
    QVERIFY(env.shown("modeSwitch"));
    QCOMPARE(env.error(), QString()); // the failure is never shown

    // With no description configured, the subtitle follows the mode: one text for signing in,
    // another for registering, a third for the one-time code. descriptionFixesSubtitle() covers
    // the opposite case.
    env.click(env.button("modeSwitch"));
    QCOMPARE(env.labelText("subtitle"), u"创建账户"_s);
    env.click(env.tab("otp"));
    QCOMPARE(env.labelText("subtitle"), u"验证码登录"_s);
    QCOMPARE(env.server.requestCount("GET", kSiteConfig), 1); // no retry
}

void TestLoginBranding::textsFromConfiguration_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("notice"); // null: no notice shown

    // An empty string is a value and leaves the heading blank. Compare the "null values" row,
    // where the default name comes back.
    QTest::newRow("empty site name")
        << QByteArray(R"({"SITE_NAME":"","NOTICE":"n"})") << u""_s << u"登录以继续"_s << u"n"_s;
    QTest::newRow("markup stays text")
        << QByteArray(R"({"SITE_NAME":"<b>Acme</b>","SITE_DESCRIPTION":"<i>fast</i>"})")
        << u"<b>Acme</b>"_s << u"<i>fast</i>"_s << QString();
    // Only a missing notice hides the label. Blanks count as text, so the notice shows with its
    // three spaces.
    QTest::newRow("notice of blanks") << QByteArray(R"({"SITE_NAME":"Acme","NOTICE":"   "})")
                                      << u"Acme"_s << u"登录以继续"_s << u"   "_s;
    QTest::newRow("texts kept untrimmed")
        << QByteArray(R"({"SITE_NAME":" Acme ","SITE_DESCRIPTION":" d ","NOTICE":"维护中\n今晚"})")
        << u" Acme "_s << u" d "_s << u"维护中\n今晚"_s;
    // Null is treated like an absent key, and the unknown key "X" does not spoil the rest of the
    // object.
    QTest::newRow("null values")
        << QByteArray(R"({"SITE_NAME":null,"SITE_DESCRIPTION":null,"NOTICE":null,"X":1})")
        << u"Tarvik"_s << u"登录以继续"_s << QString();
    // Values are not converted: the number 42 does not become the heading "42", and the default is
    // used instead. A LOGO_URL of the wrong kind leaves the fallback icon.
    QTest::newRow("other kinds count as missing")
        << QByteArray(
               R"({"SITE_NAME":42,"SITE_DESCRIPTION":["d"],"NOTICE":{"t":"n"},"LOGO_URL":true})")
        << u"Tarvik"_s << u"登录以继续"_s << QString();
}

void TestLoginBranding::textsFromConfiguration()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, heading);
    QFETCH(QString, subtitle);
    QFETCH(QString, notice);
    LoginEnv env;
    serveConfig(env, config);
    env.open();
    QVERIFY(env.waitForReplies(1));

    QCOMPARE(env.labelText("siteName"), heading);
    QCOMPARE(env.labelText("subtitle"), subtitle);
    // isNull() rather than isEmpty() carries the expectation: a null QString stands for "no
    // notice", while any text the row gives, even blanks, must be visible.
    QCOMPARE(env.shown(env.notice()), !notice.isNull());
    if (!notice.isNull())
        QCOMPARE(env.notice()->text(), notice);
    // QLabel::text() returns the markup unchanged whatever the format, so comparing texts cannot
    // tell whether <b> would be rendered. The default format, Qt::AutoText, would render it, hence
    // the check of the format itself.
    QCOMPARE(env.child<QLabel>("siteName")->textFormat(), Qt::PlainText);
    QCOMPARE(env.child<QLabel>("subtitle")->textFormat(), Qt::PlainText);
    QCOMPARE(env.notice()->label()->textFormat(), Qt::PlainText);
    QCOMPARE(env.logo()->shown(), LoginLogo::Shown::Fallback);
}

void TestLoginBranding::descriptionFixesSubtitle()
{
    LoginEnv env;
    serveConfig(env, R"({"SITE_DESCRIPTION":"Relays for everyone"})");
    env.open();
    // The configured description replaces the texts of all three modes, so the two switches below
    // must leave it alone.
    QTRY_COMPARE(env.labelText("subtitle"), u"Relays for everyone"_s);
    env.click(env.button("modeSwitch"));
    QCOMPARE(env.labelText("subtitle"), u"Relays for everyone"_s);
    env.click(env.tab("otp"));
    QCOMPARE(env.labelText("subtitle"), u"Relays for everyone"_s);
}

// A missing key, null, lists, objects and fractional numbers leave registration offered. Among
// integers only 0 forbids it, and among strings only "true" and "1" allow it, in exactly that
// case. The written form matters: 0 forbids, while 0.0 does not.
void TestLoginBranding::allowRegister_data()
{
    QTest::addColumn<QByteArray>("value"); // JSON text; empty: the key is missing
    QTest::addColumn<bool>("offered");
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("-1") << QByteArray("-1") << true;
    QTest::newRow("\"true\"") << QByteArray("\"true\"") << true;
    QTest::newRow("\"1\"") << QByteArray("\"1\"") << true;
    QTest::newRow("\"false\"") << QByteArray("\"false\"") << false;
    QTest::newRow("\"0\"") << QByteArray("\"0\"") << false;
    QTest::newRow("\"TRUE\"") << QByteArray("\"TRUE\"") << false;
    QTest::newRow("\"\"") << QByteArray("\"\"") << false;
    QTest::newRow("1.5") << QByteArray("1.5") << true;
    QTest::newRow("0.0") << QByteArray("0.0") << true;
    QTest::newRow("a list") << QByteArray("[false]") << true;
    QTest::newRow("an object") << QByteArray("{}") << true;
    QTest::newRow("null") << QByteArray("null") << true;
    QTest::newRow("missing") << QByteArray() << true;
}

void TestLoginBranding::allowRegister()
{
    // The value goes into the object as raw JSON, so string rows carry their own quotes: "\"0\""
    // yields "ALLOW_REGISTER":"0", a string, while "0" yields the number.
    QFETCH(QByteArray, value);
    QFETCH(bool, offered);
    LoginEnv env;
    // The site name marks the moment the configuration has been applied.
    serveConfig(env, value.isEmpty() ? QByteArray(R"({"SITE_NAME":"loaded"})")
                                     : R"({"SITE_NAME":"loaded","ALLOW_REGISTER":)" + value + "}");
    env.open();
    QVERIFY(env.shown("modeSwitch")); // offered until the configuration says otherwise
    QTRY_COMPARE(env.labelText("siteName"), u"loaded"_s);
    // Meaningful only after the wait above. The switch is visible from the start, so in the rows
    // that offer registration an earlier look would prove nothing.
    QCOMPARE(env.shown("modeSwitch"), offered);
    QCOMPARE(env.button("submitPassword")->text(), u"登录"_s);
}

void TestLoginBranding::forbiddingConfigurationEndsRegistrationMode()
{
    LoginEnv env;
    // The reply is held so that the visitor can enter registration mode while it is still offered
    // by default. The refusal then arrives in the middle of it.
    serveConfig(env, R"({"SITE_NAME":"loaded","ALLOW_REGISTER":false})", /*hold=*/true);
    env.open();
    QTRY_COMPARE(env.server.heldCount(), 1);
    // Typed now so that the last check can tell whether the text outlives the forced change of
    // mode.
    env.type("name", u"Ann"_s);
    env.click(env.button("modeSwitch"));
    QVERIFY(env.shown("name"));

    env.server.release();
    QTRY_COMPARE(env.labelText("siteName"), u"loaded"_s);
    // Hiding the switch alone would strand the visitor in registration mode with no way back. The
    // name field must go too, and the button and subtitle must return to their sign-in texts.
    QVERIFY(!env.shown("modeSwitch"));
    QVERIFY(!env.shown("name"));
    QCOMPARE(env.button("submitPassword")->text(), u"登录"_s);
    QCOMPARE(env.labelText("subtitle"), u"登录以继续"_s);
    // The field is hidden, not cleared.
    QCOMPARE(env.field("name")->text(), u"Ann"_s);
}

void TestLoginBranding::logo_data()
{
    QTest::addColumn<QString>("logoPath"); // on the scripted server
    // Path without the query, since the server matches on the path alone: "/x.svg?v=1" is served
    // as "/x.svg". The 404 rows script "/other", which leaves the logo's own path without a
    // scripted reply.
    QTest::addColumn<QByteArray>("servedPath");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<LoginLogo::Shown>("shown");

    using S = LoginLogo::Shown;
    const QByteArray svgType = "image/svg+xml";
    QTest::newRow("svg served") << u"/logo.svg"_s << QByteArray("/logo.svg") << 200 << kSvg
                                << svgType << S::Svg;
    QTest::newRow("svg 404") << u"/logo.svg"_s << QByteArray("/other") << 404 << QByteArray()
                             << svgType << S::Fallback;
    // A 200 is not enough on the SVG path: the body must contain <svg. The next row shows that the
    // search is case-sensitive, as XML names are.
    QTest::newRow("svg 200 without <svg")
        << u"/logo.svg"_s << QByteArray("/logo.svg") << 200 << QByteArray("<html>no</html>")
        << QByteArray("text/html") << S::Fallback;
    QTest::newRow("svg 200 with <SVG in capitals")
        << u"/logo.svg"_s << QByteArray("/logo.svg") << 200
        << QByteArray(R"(<SVG xmlns="http://www.w3.org/2000/svg"/>)") << svgType << S::Fallback;
    // The reply has no Location header, so there is nothing to follow, and the body of a redirect
    // is not drawn even though it is a good SVG.
    QTest::newRow("svg 301") << u"/logo.svg"_s << QByteArray("/logo.svg") << 301 << kSvg << svgType
                             << S::Fallback;
    // Passes the look for <svg, but <g> is never closed, so the XML is malformed and the renderer
    // has to refuse it.
    QTest::newRow("svg that cannot be drawn")
        << u"/logo.svg"_s << QByteArray("/logo.svg") << 200 << QByteArray("<svg><g></svg>")
        << svgType << S::Fallback;
    QTest::newRow("svg that reads a local file")
        << u"/logo.svg"_s << QByteArray("/logo.svg") << 200
        << QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" )"
                      R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)"
                      R"(<image width="8" height="8" xlink:href="/etc/hostname"/></svg>)")
        << svgType << S::Fallback;
    // The renderer hands an embedded picture to the image reader, which goes by its content.
    QTest::newRow("svg embedding a png") << u"/logo.svg"_s << QByteArray("/logo.svg") << 200
                                         << svgEmbedding("image/png", png()) << svgType << S::Svg;
    // The outer file refers to nothing outside itself. The network share is named only inside the
    // embedded picture, so refusing it means judging the content of the data as well.
    QTest::newRow("svg embedding an svg")
        << u"/logo.svg"_s << QByteArray("/logo.svg") << 200
        << svgEmbedding("image/svg+xml", kReachingSvg) << svgType << S::Fallback;
    // The same picture under a harmless label: the result must not depend on what the media type
    // claims.
    QTest::newRow("svg embedding an svg labelled png")
        << u"/logo.svg"_s << QByteArray("/logo.svg") << 200
        << svgEmbedding("image/png", kReachingSvg) << svgType << S::Fallback;
    // The choice of path goes by the exact ending ".svg" of the whole address. Capitals or a query
    // after it lead to the raster path, where a PNG is perfectly acceptable.
    QTest::newRow("upper-case .SVG takes the raster path")
        << u"/logo.SVG"_s << QByteArray("/logo.SVG") << 200 << png() << QByteArray("image/png")
        << S::Raster;
    QTest::newRow("query after .svg takes the raster path")
        << u"/x.svg?v=1"_s << QByteArray("/x.svg") << 200 << png() << QByteArray("image/png")
        << S::Raster;
    // The raster path goes by content as well, so SVG text that arrives there ends up as
    // Shown::Svg and not as a failed decode.
    QTest::newRow("svg text on the raster path is drawn as svg")
        << u"/x.svg?v=2"_s << QByteArray("/x.svg") << 200 << kSvg << svgType << S::Svg;
    QTest::newRow("png") << u"/logo.png"_s << QByteArray("/logo.png") << 200 << png()
                         << QByteArray("image/png") << S::Raster;
    QTest::newRow("png 404") << u"/logo.png"_s << QByteArray("/other") << 404 << QByteArray()
                             << QByteArray() << S::Fallback;
    QTest::newRow("png that does not decode")
        << u"/logo.png"_s << QByteArray("/logo.png") << 200 << QByteArray("\x89PNG broken")
        << QByteArray("image/png") << S::Fallback;
}

void TestLoginBranding::logo()
{
    QFETCH(QString, logoPath);
    QFETCH(QByteArray, servedPath);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(LoginLogo::Shown, shown);

    LoginEnv env;
    serveConfig(env, configWithLogo(env.server.url() + logoPath));
    env.server.reply("GET", servedPath,
                     {.status = status, .body = body, .contentType = contentType});
    env.open();
    // One reply is the configuration, the other the logo. The fallback icon also shows before
    // either arrives, so without this wait the Fallback rows would pass too early. The next line
    // still retries, because the page may handle the reply a little later.
    QVERIFY(env.waitForReplies(2));
    QTRY_COMPARE(env.logo()->shown(), shown);

    // Exactly one fetch, of the address as configured, without the session's cookies.
    std::vector<test::RecordedRequest> fetches;
    for (const test::RecordedRequest& r : env.server.requests()) {
        if (r.path != kSiteConfig)
            fetches.push_back(r);
    }
    QCOMPARE(fetches.size(), size_t(1));
    // `target` keeps the query where `path` drops it, so this also shows that "?v=1" is sent
    // along.
    QCOMPARE(QString::fromLatin1(fetches.front().target), logoPath);
    QVERIFY(!fetches.front().hasHeader("Cookie"));

    // Redraws do not fetch again.
    env.click(env.tab("otp"));
    env.click(env.tab("password"));
    // A fetch is handed to the client the moment it is started: none was.
    QCOMPARE(env.network.urls.size(), 2);
    QCOMPARE(env.logo()->shown(), shown);
}

void TestLoginBranding::svgLogoShowsEmptySpaceWhileLoading()
{
    LoginEnv env;
    serveConfig(env, configWithLogo(env.server.url() + u"/logo.svg"_s));
    env.server.reply("GET", "/logo.svg", {.status = 404, .hold = true});
    env.open();
    QCOMPARE(env.logo()->shown(), LoginLogo::Shown::Fallback); // no configuration yet
    // A held logo request means that the configuration has been applied, since the logo's address
    // comes from it. The checks that follow therefore need no retry.
    QTRY_COMPARE(env.server.heldCount(), 1);
    QCOMPARE(env.labelText("siteName"), u"Acme"_s);
    // While the outcome is open, the page shows neither the picture nor the fallback icon. The
    // space already has its 64 by 64 size, so nothing around it has to move when the logo is
    // settled.
    QCOMPARE(env.logo()->shown(), LoginLogo::Shown::Empty);
    QCOMPARE(env.logo()->size(), QSize(64, 64));

    env.server.release();
    QTRY_COMPARE(env.logo()->shown(), LoginLogo::Shown::Fallback);
}

void TestLoginBranding::drippedLogoEndsAtTheDeadline_data()
{
    QTest::addColumn<QByteArray>("logoPath");
    QTest::newRow("svg") << QByteArray("/logo.svg");
    QTest::newRow("raster") << QByteArray("/logo.png");
}

// A server that drips the logo a byte at a time never lets the fetch go idle: it still ends at
// the console requests' deadline, long before the picture would be whole, and the fallback icon
// shows.
void TestLoginBranding::drippedLogoEndsAtTheDeadline()
{
    QFETCH(QByteArray, logoPath);
    // A byte every 20 ms keeps resetting the 2 s idle limit, so only the 300 ms deadline can end
    // this fetch. It should fall after about 15 of the 400 bytes.
    LoginEnv env({.idle = std::chrono::seconds(2), .deadline = std::chrono::milliseconds(300)});
    serveConfig(env, configWithLogo(env.server.url() + QString::fromLatin1(logoPath)));
    // Some 8 s to send in full.
    env.server.reply("GET", logoPath,
                     {.status = 200,
                      .body = " ",
                      .streamedBytes = 400,
                      .dripEvery = std::chrono::milliseconds(20)});
    env.open();
    // The fallback icon also shows before the configuration arrives, so the test first makes sure
    // that the fetch has begun.
    QTRY_COMPARE(env.server.requestCount("GET", logoPath), 1);
    // The limit exceeds the 8 s of the full transfer. If the deadline did not work, the download
    // would run to its end and the byte count below would report it, instead of a bare timeout
    // here.
    QTRY_COMPARE_WITH_TIMEOUT(env.logo()->shown(), LoginLogo::Shown::Fallback, 20000);
    QVERIFY2(env.server.streamedSoFar() < 400, QByteArray::number(env.server.streamedSoFar()));
}

void TestLoginBranding::nonWebLogoIsNeverRead_data()
{
    QTest::addColumn<QString>("fileName"); // written into a temporary folder; empty: none
    QTest::addColumn<QString>("url");      // "%1" is the folder
    QTest::newRow("file: svg") << u"logo.svg"_s << u"file://%1/logo.svg"_s;
    QTest::newRow("file: png") << u"logo.png"_s << u"file://%1/logo.png"_s;
    QTest::newRow("qrc: svg") << QString() << u"qrc:/icons/globe.svg"_s;
    // A relative address is not resolved against the console's own address, it is simply not
    // fetched.
    QTest::newRow("relative svg") << QString() << u"/api/logo.svg"_s;
    QTest::newRow("ftp png") << QString() << u"ftp://127.0.0.1/logo.png"_s;
}

void TestLoginBranding::nonWebLogoIsNeverRead()
{
    QFETCH(QString, fileName);
    QFETCH(QString, url);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!fileName.isEmpty()) {
        // A perfectly good picture: had it been read, it would be shown.
        QFile file(dir.filePath(fileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when `file` goes out of scope at the end of this block,
        // before the page opens and could look for it.
        file.write(fileName.endsWith(u".svg"_s) ? kSvg : png());
    }

    LoginEnv env;
    // In the rows without "%1", arg() returns the address unchanged and only logs a warning.
    serveConfig(env, configWithLogo(url.arg(dir.path())));
    env.open();
    // Name and logo address come in the same configuration, so once the name shows, the page has
    // had the address too. The fallback checked next is then a decision and not just the initial
    // state.
    QTRY_COMPARE(env.labelText("siteName"), u"Acme"_s);
    QCOMPARE(env.logo()->shown(), LoginLogo::Shown::Fallback);
    // The HTTP client was never asked for anything but the configuration.
    QCOMPARE(env.network.urls.size(), 1);
    QCOMPARE(env.network.urls.front().path(), QString::fromLatin1(kSiteConfig));
}

void TestLoginBranding::logoFollowsSafeRedirects_data()
{
    QTest::addColumn<QString>("logoPath");
    // Sent as the Location header. It is a path only, which the client resolves against the
    // address that redirected.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<LoginLogo::Shown>("shown");
    using S = LoginLogo::Shown;
    QTest::newRow("svg behind a 302")
        << u"/logo.svg"_s << QByteArray("/cdn/logo.svg") << kSvg << S::Svg;
    QTest::newRow("png behind a 302")
        << u"/logo.png"_s << QByteArray("/cdn/logo.png") << png() << S::Raster;
}

// A logo behind a redirect is drawn, whatever its kind; and both kinds ask the client to
// follow only redirects that are no less safe (never from https down to http), which is what
// the client then enforces.
void TestLoginBranding::logoFollowsSafeRedirects()
{
    QFETCH(QString, logoPath);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(LoginLogo::Shown, shown);
    LoginEnv env;
    serveConfig(env, configWithLogo(env.server.url() + logoPath));
    env.server.reply("GET", logoPath.toLatin1(),
                     {.status = 302, .headers = {{"Location", target}}});
    env.server.reply("GET", target, {.status = 200, .body = body});
    env.open();
    QTRY_COMPARE(env.logo()->shown(), shown);
    QCOMPARE(env.server.requestCount("GET", target), 1);
    // Three requests reach the server, but the client is asked only twice, for the configuration
    // and for the logo. It follows the redirect itself, so back() is the policy set on the logo
    // request.
    QCOMPARE(env.network.redirectPolicies.size(), 2);
    QCOMPARE(env.network.redirectPolicies.back().toInt(),
             int(QNetworkRequest::NoLessSafeRedirectPolicy));
}

void TestLoginBranding::logoAddressesFetched_data()
{
    QTest::addColumn<QString>("url");
    // The kind of build is passed in as an argument, which lets one test binary cover both
    // answers.
    QTest::addColumn<bool>("allowPlainHttp"); // false in release builds
    QTest::addColumn<bool>("fetched");
    QTest::newRow("https") << u"https://cdn.example/logo.png"_s << false << true;
    QTest::newRow("http in a release build") << u"http://cdn.example/logo.png"_s << false << false;
    // QUrl lower-cases the scheme when parsing, so capitals do not get around the rule.
    QTest::newRow("HTTP in a release build") << u"HTTP://cdn.example/logo.png"_s << false << false;
    QTest::newRow("http in a development build")
        << u"http://127.0.0.1:8787/logo.png"_s << true << true;
    // Plain HTTP is allowed here and in the next row, so the refusal can only come from the
    // missing host or from the scheme.
    QTest::newRow("https without a host") << u"https:///logo.png"_s << true << false;
    QTest::newRow("file") << u"file:///etc/hostname"_s << true << false;
}

void TestLoginBranding::logoAddressesFetched()
{
    QFETCH(QString, url);
    QFETCH(bool, allowPlainHttp);
    QFETCH(bool, fetched);
    QCOMPARE(isFetchableLogoUrl(QUrl(url), allowPlainHttp), fetched);
}

// The references an SVG logo may hold; the page rows above show the renderer's side.
void TestLoginBranding::svgReferences_data()
{
    QTest::addColumn<QByteArray>("href");
    QTest::addColumn<bool>("allowed");
    const QByteArray png64 = png().toBase64();
    const QByteArray svg64 = kReachingSvg.toBase64();
    QTest::newRow("fragment") << QByteArray("#shape") << true;
    // A leading # is not enough to pass as a fragment: what follows must not read as a path.
    QTest::newRow("fragment walking out of a folder") << QByteArray("#/../../a.png") << false;
    QTest::newRow("png") << "data:image/png;base64," + png64 << true;
    // Eight characters are two whole base64 groups, and the line break and blanks go in after
    // them. Wrapped data is common in SVG files and must stay allowed. insert() changes its
    // object, so it works on a copy and leaves png64 intact for the later rows.
    QTest::newRow("png wrapped over lines")
        << "data:image/png;base64," + QByteArray(png64).insert(8, "\n  ") << true;
    // Only the opening bytes of a JPEG, and likewise of a GIF two rows down. They are enough
    // because the check recognises a picture by how its data begins and does not decode it.
    QTest::newRow("jpeg") << "data:image/jpeg;base64," + QByteArray("\xff\xd8\xff\xe0").toBase64()
                          << true;
    QTest::newRow("gif") << "data:image/gif;base64," + QByteArray("GIF89a").toBase64() << true;
    QTest::newRow("svg") << "data:image/svg+xml;base64," + svg64 << false;
    QTest::newRow("svg labelled png") << "data:image/png;base64," + svg64 << false;
    // The renderer decodes only the text after the last "base64,".
    QTest::newRow("png label hiding an svg behind a second base64,")
        << "data:image/png;base64," + png64 + "base64," + svg64 << false;
    QTest::newRow("svg as plain text") << QByteArray("data:image/png,<svg/>") << false;
    // Percent escapes are refused outright, even with a PNG label, so the check never has to judge
    // data in a form other than the one it reads.
    QTest::newRow("percent-escaped") << "data:image/png;base64,%69" + png64 << false;
    QTest::newRow("upper-case DATA is a file name") << "DATA:image/png;base64," + png64 << false;
    QTest::newRow("network share") << QByteArray("//127.0.0.1/share/a.png") << false;
    QTest::newRow("file") << QByteArray("file:///etc/hostname") << false;
}

void TestLoginBranding::svgReferences()
{
    QFETCH(QByteArray, href);
    QFETCH(bool, allowed);
    // Calls the check directly, without page or renderer, on a drawing whose single picture
    // carries the reference under test.
    const QByteArray svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">)"
        R"(<image width="8" height="8" xlink:href=")" +
        href + R"("/></svg>)";
    QCOMPARE(isSelfContainedSvg(svg), allowed);
}

// The class with Q_OBJECT is declared in this .cpp, so its generated meta-object code has to be
// included here, after the class. Without it the test would not link.
QTEST_MAIN(TestLoginBranding)
#include "tst_login_branding.moc"
