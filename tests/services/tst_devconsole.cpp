// Drives the real tarvik-devconsole executable over loopback HTTP, the way the app and the
// end-to-end tests use it.

#include "build_config.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Adjacent string literals are joined at compile time, so TARVIK_TEST_BIN_DIR has to be a string
// literal, not a variable. The shared console and the ones that refusesToStart() launches both run
// from this path.
const QString binary = QStringLiteral(TARVIK_TEST_BIN_DIR "/tarvik-devconsole");

// What is left of one HTTP exchange after _finish() has deleted the QNetworkReply, so tests can
// keep it and compare several. A status of 0 means that no HTTP answer came at all, for example on
// a refused connection; it then fails a comparison with 200 or 401 like a wrong status would.
struct Reply {
    int status = 0;
    QByteArray body;
    QList<QByteArray> setCookies;

    // A body that is not JSON, or is JSON but not an object, gives an empty object here. message()
    // is then an empty string, so a test that expects certain words fails on the comparison
    // itself.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString message() const { return json().value(u"message"_s).toString(); }
    // The session cookie as the app would send it back: "tarvik_session=<id>".
    QByteArray session() const
    {
        // Picks the cookie by name, since a reply may set others too, and drops its attributes:
        // "tarvik_session=abc; Path=/; HttpOnly" becomes "tarvik_session=abc".
        for (const QByteArray& cookie : setCookies)
            if (cookie.startsWith("tarvik_session="))
                return cookie.left(cookie.indexOf(';'));
        // Empty stands for "no session was given". refusals() relies on that, and _request() turns
        // an empty cookie into no Cookie header.
        return {};
    }
};

} // namespace

// One console process and one data directory serve the whole class, and Qt Test runs the slots in
// the order they are declared. Accounts, the outbox and edited files therefore stay for later
// tests: createsDefaultDataFiles() has to come before the tests that rewrite site.json and
// VERSION, and a test that needs a new account takes an address from _uniqueEmail().
class TestDevConsole final : public QObject {
    Q_OBJECT

private:
    // Declared before _console and so destroyed after it: if a failed start skips the orderly
    // stop, the QProcess destructor ends the process before its data directory is removed.
    QTemporaryDir _dir;
    QProcess _console;
    // Stays 0 until initTestCase() reads the real port from the console's first line; _request()
    // cannot build a usable address before that.
    quint16 _port = 0;
    QNetworkAccessManager _network;
    // Counts up over the whole run and is never reset, because the accounts made with earlier
    // numbers still exist in the data directory.
    int _emails = 0;

    QString _path(const QString& name) const { return _dir.filePath(name); }
    QString _uniqueEmail() { return u"user%1@example.org"_s.arg(++_emails); }

    QNetworkRequest _request(const QString& path, const QByteArray& cookie) const
    {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(_port).arg(path)));
        // Only the cookies a test passes travel, as in the app.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        // With automatic saving the manager would keep the session of one sign-in in its jar,
        // where it could mix with the sessions of other tests.
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // Leaves the header out altogether, so a test without a cookie sends none instead of an
        // empty one.
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        return request;
    }

    // Takes ownership of the reply, waits for it and copies out what the tests need. The wait has
    // no limit of its own; it ends when Qt reports the reply as finished, with an answer or with
    // an error.
    static Reply _finish(QNetworkReply* reply)
    {
        std::unique_ptr<QNetworkReply> owner(reply);
        // A reply may already be finished here: in concurrentSignUpsCreateOneAccount() the others
        // go on while the first is waited for. Its finished signal would not come a second time,
        // and the loop would never quit.
        if (!reply->isFinished()) {
            QEventLoop loop;
            connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Reply result;
        // The attribute is missing when no HTTP answer arrived, and toInt() then gives 0.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        // Qt hands over repeated Set-Cookie headers as one value joined with line feeds, so
        // "a=1\nb=2" is split back into two cookies. The name is compared without case because
        // header names have none.
        for (const auto& [name, value] : reply->rawHeaderPairs())
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                result.setCookies += value.split('\n');
        return result;
    }

    Reply _post(const QString& path, const QByteArray& body, const QByteArray& cookie = {})
    {
        QNetworkRequest request = _request(path, cookie);
        // Set for an empty body as well: _nodeToken() posts no bytes, yet the request still names
        // JSON as its type.
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        return _finish(_network.post(request, body));
    }

    Reply _get(const QString& path) { return _finish(_network.get(_request(path, {}))); }

    static QByteArray _body(const QJsonObject& members)
    {
        return QJsonDocument(members).toJson(QJsonDocument::Compact);
    }

    // The default password is the one refusals() signs in with, so the two have to change
    // together. The name is not ASCII, which sends UTF-8 text through each account made here.
    Reply _signUp(const QString& email, const QString& password = u"pw-123456"_s)
    {
        return _post(
            u"/api/auth/sign-up/email"_s,
            _body({{u"email"_s, email}, {u"password"_s, password}, {u"name"_s, u"测试"_s}}));
    }

    Reply _signIn(const QString& email, const QString& password)
    {
        return _post(u"/api/auth/sign-in/email"_s,
                     _body({{u"email"_s, email}, {u"password"_s, password}}));
    }

    // The reply does not hand the code to the test; _mailedCode() reads it from the console's
    // outbox file afterwards. The address needs no account yet, as codeSignInCreatesANewAccount()
    // shows.
    Reply _sendCode(const QString& email)
    {
        return _post(u"/api/auth/email-otp/send-verification-otp"_s,
                     _body({{u"email"_s, email}, {u"type"_s, u"sign-in"_s}}));
    }

    // The code travels as text, not as a number, so a code with leading zeros such as "004217"
    // keeps its six digits.
    Reply _signInWithCode(const QString& email, const QByteArray& code)
    {
        return _post(u"/api/auth/sign-in/email-otp"_s,
                     _body({{u"email"_s, email}, {u"otp"_s, QString::fromLatin1(code)}}));
    }

    // Trades a session for the account's node token. A status other than 200 gives an empty
    // string, and two empty strings compare equal, so a test that compares two calls has to check
    // first that the token is not empty.
    QString _nodeToken(const QByteArray& session)
    {
        const Reply reply = _post(u"/api/node/group/local"_s, {}, session);
        if (reply.status != 200)
            return {};
        return reply.json().value(u"token"_s).toString();
    }

    // The most recent code that the console "mailed" to email.
    QByteArray _mailedCode(const QString& email) const
    {
        // The outbox holds one JSON object per line. A missing file gives an empty code.
        QFile outbox(_path(u"outbox.jsonl"_s));
        if (!outbox.open(QIODevice::ReadOnly))
            return {};
        QByteArray code;
        // The loop does not stop at the first match, so a later line for the same address replaces
        // an earlier one. The empty piece after the last line feed parses to an empty object,
        // whose email "" matches no address used here. Addresses are compared with case, so the
        // caller has to pass the form the console wrote.
        for (const QByteArray& line : outbox.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value(u"email"_s).toString() == email)
                code = entry.value(u"code"_s).toString().toUtf8();
        }
        return code;
    }

    // allowRegister is pasted in as raw JSON, which lets a test choose the type as well as the
    // value: the bytes true give {"SITE_NAME":"Dev","ALLOW_REGISTER":true}, and the bytes "true"
    // with their quotes give a text. The site name "Dev" differs from the default "Tarvik", so a
    // test can see that this file is the one in use.
    void _writeSite(const QByteArray& allowRegister)
    {
        // The file closes, and its buffer is written out, when this object goes out of scope, so
        // the console finds the whole text at the next request.
        QFile site(_path(u"site.json"_s));
        QVERIFY(site.open(QIODevice::WriteOnly | QIODevice::Truncate));
        site.write(R"({"SITE_NAME":"Dev","ALLOW_REGISTER":)" + allowRegister + "}");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Port 0 lets the system pick a free port, so runs at the same time do not collide. The
        // number chosen is known only from the line the console prints.
        _console.start(binary, {u"--data-dir"_s, _dir.path(), u"--port"_s, u"0"_s});
        QVERIFY2(_console.waitForStarted(), qPrintable(_console.errorString()));
        // Output may arrive in pieces, so this waits until a full line is there; reading sooner
        // could cut the port number short. If the console ends early or stays silent for ten
        // seconds, its error output becomes the failure message.
        while (!_console.canReadLine())
            QVERIFY2(_console.waitForReadyRead(10000), _console.readAllStandardError().constData());
        const QString first = QString::fromUtf8(_console.readLine()).trimmed();
        // Anchored at both ends: the very first line has to be this one, so other output printed
        // before it fails the start.
        const auto match =
            QRegularExpression(u"^tarvik-devconsole listening on http://127\\.0\\.0\\.1:(\\d+)$"_s)
                .match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        // toUShort() gives 0 for a number that does not fit in 16 bits, such as 70000, and the
        // check below catches that.
        _port = match.captured(1).toUShort();
        QVERIFY(_port != 0);
    }

    void cleanupTestCase()
    {
        // On Unix this sends SIGTERM. The console has to handle it and leave by itself with code
        // 0, since a process ended by the signal would be reported as a crash exit.
        _console.terminate();
        QVERIFY(_console.waitForFinished(10000));
        // A clean stop: under the sanitizers a leak or an error would show up here.
        QCOMPARE(_console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(_console.exitCode(), 0);
    }

    // Needs the data directory as the console itself filled it at its start, so it runs before the
    // tests that edit those files.
    void createsDefaultDataFiles()
    {
        const QJsonObject site = _get(u"/api/system/config/site"_s).json();
        QCOMPARE(site.value(u"SITE_NAME"_s).toString(), u"Tarvik"_s);
        QCOMPARE(site.value(u"ALLOW_REGISTER"_s).toBool(), true);
        // Compared as QJsonValue, not as text: a missing key would also read as "" through
        // toString(), but here it is undefined and differs from an empty string.
        for (const char* name : {"NOTICE", "LOGO_URL", "SITE_DESCRIPTION"})
            QCOMPARE(site.value(QLatin1StringView(name)), QJsonValue(u""_s));
        QVERIFY(QFile::exists(_path(u"accounts.json"_s)));
        QVERIFY(QFile::exists(_path(u"download/app/tarvik-windows-amd64.zip"_s)));
    }

    // The node token belongs to the account, not to the session. The test signs up, then signs in
    // by password and by mailed code, and expects the 64 characters seen first from each of these
    // sessions.
    void everySignInLeadsToTheSameNodeToken()
    {
        const QString email = u"Mixed.Case@Example.org"_s;
        const QString password = u"correct horse 密码"_s;
        const Reply signUp = _signUp(email, password);
        QCOMPARE(signUp.status, 200);
        QVERIFY(signUp.json().contains(u"user"_s));
        // The session comes with a second cookie. The first of the two has to carry HttpOnly,
        // while session() finds the session by its name wherever it stands.
        QCOMPARE(signUp.setCookies.size(), 2);
        QVERIFY(signUp.setCookies.first().contains("HttpOnly"));
        const QString token = _nodeToken(signUp.session());
        QCOMPARE(token.size(), 64);

        // Addresses are matched without regard to case.
        const Reply signIn = _signIn(u"mixed.case@example.org"_s, password);
        QCOMPARE(signIn.status, 200);
        // Each sign-in gets a session of its own, so the equal tokens below cannot come from one
        // session handed out twice.
        QVERIFY(signIn.session() != signUp.session());
        // The app sends back every cookie it holds, not only the session.
        QCOMPARE(_nodeToken("tarvik_pref=zh; " + signIn.session()), token);
        QCOMPARE(_nodeToken(signIn.session()), token);

        QCOMPARE(_sendCode(email).status, 200);
        // The outbox names the account in lower case, so the mixed-case address is lowered before
        // the lookup, which compares with case.
        const QByteArray code = _mailedCode(email.toLower());
        QVERIFY2(QRegularExpression(u"^\\d{6}$"_s).match(QString::fromLatin1(code)).hasMatch(),
                 code.constData());
        const Reply withCode = _signInWithCode(email, code);
        QCOMPARE(withCode.status, 200);
        QCOMPARE(_nodeToken(withCode.session()), token);

        // A code opens one session only. The second use gets the same words as a code that was
        // never sent; refusals() has that row.
        const Reply reused = _signInWithCode(email, code);
        QCOMPARE(reused.status, 401);
        QCOMPARE(reused.message(), u"验证码无效或已过期"_s);

        // The password is nowhere in the clear: not in the data files, not in the console's log.
        const QByteArray secret = password.toUtf8();
        // Walks the subfolders too and looks for the password's raw UTF-8 bytes, in accounts.json
        // and the outbox as well as in the download folder.
        QDirIterator files(_dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(secret), qPrintable(file.fileName()));
        }
        // Reading empties the process buffer, so this sees what the console printed since its
        // start line, as far as it has arrived.
        QVERIFY(!_console.readAllStandardOutput().contains(secret));
#ifndef Q_OS_WIN
        // On Windows the file inherits its folder's access list instead: the data folder's
        // place (inside the user's profile) decides who reads it.
        QCOMPARE(QFile::permissions(_path(u"accounts.json"_s)) & 0x0077,
                 QFileDevice::Permissions());
#endif
    }

    // No sign-up comes first: the right code alone makes the account. That needs registration to
    // be open, as it is by default.
    void codeSignInCreatesANewAccount()
    {
        const QString email = _uniqueEmail();
        QCOMPARE(_sendCode(email).status, 200);
        const Reply reply = _signInWithCode(email, _mailedCode(email));
        QCOMPARE(reply.status, 200);
        const QString token = _nodeToken(reply.session());
        // Without this check two failed calls, both empty, would pass the comparison that follows.
        QVERIFY(!token.isEmpty());
        // Asking again with the same session returns the token already made, not a new one.
        QCOMPARE(_nodeToken(reply.session()), token);

        // Such an account has no password, so no password opens it.
        QCOMPARE(_signIn(email, u"x"_s).status, 401);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        const QString signIn = u"/api/auth/sign-in/email"_s;
        const QString signUp = u"/api/auth/sign-up/email"_s;
        const QString node = u"/api/node/group/local"_s;
        QTest::newRow("wrong password")
            << signIn << QByteArray(R"({"email":"known@example.org","password":"nope"})")
            << QByteArray() << 401 << u"邮箱或密码错误"_s;
        // Same status and words as for a wrong password, so the answer to a sign-in does not tell
        // whether the address has an account.
        QTest::newRow("unknown account")
            << signIn << QByteArray(R"({"email":"nobody@example.org","password":"pw-123456"})")
            << QByteArray() << 401 << u"邮箱或密码错误"_s;
        // An empty password is refused with 400 as an incomplete form, not with 401 as a wrong
        // one.
        QTest::newRow("no password")
            << signIn << QByteArray(R"({"email":"known@example.org","password":""})")
            << QByteArray() << 400 << u"请填写邮箱和密码"_s;
        QTest::newRow("existing account")
            << signUp << QByteArray(R"({"email":"KNOWN@example.org","password":"x","name":"n"})")
            << QByteArray() << 409 << u"该邮箱已注册"_s;
        QTest::newRow("sign-up without name")
            << signUp << QByteArray(R"({"email":"new@example.org","password":"x"})") << QByteArray()
            << 400 << u"请输入姓名"_s;
        QTest::newRow("not an address")
            << signUp << QByteArray(R"({"email":"new","password":"x","name":"n"})") << QByteArray()
            << 400 << u"邮箱格式不正确"_s;
        QTest::newRow("not JSON") << signIn << QByteArray("email=a") << QByteArray() << 400
                                  << u"请求格式错误"_s;
        // The account exists, but no test asks for a code for it, so there is nothing the code
        // could match.
        QTest::newRow("code never sent")
            << u"/api/auth/sign-in/email-otp"_s
            << QByteArray(R"({"email":"known@example.org","otp":"123456"})") << QByteArray() << 401
            << u"验证码无效或已过期"_s;
        QTest::newRow("node group without cookie")
            << node << QByteArray() << QByteArray() << 401 << u"未登录"_s;
        QTest::newRow("node group with unknown session")
            << node << QByteArray() << QByteArray("tarvik_session=" + QByteArray(64, 'a')) << 401
            << u"未登录"_s;
        // A Cookie header is not enough; without the session among its cookies the request counts
        // as not signed in.
        QTest::newRow("node group with another cookie only")
            << node << QByteArray() << QByteArray("tarvik_pref=zh") << 401 << u"未登录"_s;
    }

    void refusals()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Lets each row run alone or in any order. On a fresh data directory the sign-in gives 401
        // and the sign-up makes the account; for later rows the sign-in gives 200 and the sign-up,
        // which would now answer 409, is skipped.
        if (_signIn(u"known@example.org"_s, u"pw-123456"_s).status != 200)
            QCOMPARE(_signUp(u"known@example.org"_s).status, 200);

        const Reply reply = _post(path, body, cookie);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.message(), message);
        // A refusal must not hand out a session cookie along with its error.
        QVERIFY(reply.session().isEmpty());
    }

    // After five wrong guesses the right code is refused as well, although it was never used.
    // Without such a limit the sixth try would answer 200, as it does in
    // codeSignInCreatesANewAccount().
    void wrongGuessesBurnTheCode()
    {
        const QString email = _uniqueEmail();
        QCOMPARE(_sendCode(email).status, 200);
        const QByteArray code = _mailedCode(email);
        QVERIFY(!code.isEmpty());
        // Makes sure the guess is wrong even if the console happened to draw "000000"; then
        // "000001" is sent.
        const QByteArray wrong = code == "000000" ? "000001" : "000000";
        for (int i = 0; i < 5; ++i)
            QCOMPARE(_signInWithCode(email, wrong).status, 401);
        QCOMPARE(_signInWithCode(email, code).status, 401);
    }

    // Six sign-ups for one address are under way together. Which one wins is open, so only the
    // totals are checked: one 200 and five 409 make up all six, which leaves no room for another
    // status.
    void concurrentSignUpsCreateOneAccount()
    {
        const QString email = _uniqueEmail();
        QList<QNetworkReply*> replies;
        // Posts directly, because _post() waits for its answer and would send the requests one
        // after another. Qt runs up to six HTTP/1.1 requests to one host side by side, so none has
        // to queue behind the rest.
        for (int i = 0; i < 6; ++i) {
            QNetworkRequest request = _request(u"/api/auth/sign-up/email"_s, {});
            request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
            replies += _network.post(
                request,
                _body({{u"email"_s, email}, {u"password"_s, u"p"_s}, {u"name"_s, u"n"_s}}));
        }
        QList<int> statuses;
        for (QNetworkReply* reply : replies)
            statuses += _finish(reply).status;
        QCOMPARE(statuses.count(200), 1);
        QCOMPARE(statuses.count(409), 5);
    }

    // The rows hold raw JSON, so "true" and "text true" differ in type: a boolean and a quoted
    // string. True, 1 and their text forms open registration. "True" with a capital does not, so
    // the text is compared with case.
    void registrationFollowsTheSiteSetting_data()
    {
        QTest::addColumn<QByteArray>("allowRegister");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("text true") << QByteArray(R"("true")") << true;
        QTest::newRow("text 1") << QByteArray(R"("1")") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("text false") << QByteArray(R"("false")") << false;
        QTest::newRow("text True") << QByteArray(R"("True")") << false;
    }

    void registrationFollowsTheSiteSetting()
    {
        QFETCH(QByteArray, allowRegister);
        QFETCH(bool, allowed);
        _writeSite(allowRegister);
        // Runs on each way out, also when a failed check returns early; otherwise a row that
        // closed registration would make sign-ups in later tests fail. The site name stays "Dev".
        auto restore = qScopeGuard([this] { _writeSite("true"); });

        // Edits apply at once, without a restart.
        QCOMPARE(_get(u"/api/system/config/site"_s).json().value(u"SITE_NAME"_s).toString(),
                 u"Dev"_s);
        const Reply signUp = _signUp(_uniqueEmail());
        QCOMPARE(signUp.status, allowed ? 200 : 403);
        if (!allowed)
            QVERIFY(!signUp.message().isEmpty());

        // A code cannot open a new account where registration is closed either.
        const QString email = _uniqueEmail();
        // Asking for a code succeeds even where registration is closed; the refusal comes only
        // when the code is used, as 401 and not as the 403 of a sign-up.
        QCOMPARE(_sendCode(email).status, 200);
        QCOMPARE(_signInWithCode(email, _mailedCode(email)).status, allowed ? 200 : 401);
    }

    void servesTheDownloadFiles()
    {
        // Before any edit the file names the version this program was built with; trimmed, because
        // a line end may follow it.
        QCOMPARE(_get(u"/download/VERSION"_s).body.trimmed(), QByteArray(TARVIK_VERSION_LITERAL));
        {
            // The inner block closes the file, which writes its buffer out before the next request
            // reads it.
            QFile version(_path(u"download/VERSION"_s));
            QVERIFY(version.open(QIODevice::WriteOnly | QIODevice::Truncate));
            version.write("9.9.9\n");
        }
        // The edited file is served at once and byte for byte, the line feed at its end included.
        const Reply version = _get(u"/download/VERSION"_s);
        QCOMPARE(version.status, 200);
        QCOMPARE(version.body, QByteArray("9.9.9\n"));

        const Reply archive = _get(u"/download/app/tarvik-windows-amd64.zip"_s);
        QCOMPARE(archive.status, 200);
        // These four bytes open the first entry of a zip archive, so the default download is at
        // least the start of a real one.
        QVERIFY(archive.body.startsWith("PK\x03\x04"));

        // The installer and the signatures, once a release put them there.
        for (const QString& name :
             {u"app/tarvik-windows-amd64.msi"_s, u"app/tarvik-windows-amd64.msi.minisig"_s,
              u"app/tarvik-windows-amd64.zip.minisig"_s}) {
            // Checked before the file is written: a permitted name without a file is a plain 404,
            // and the same address answers 200 as soon as the file is there, without a restart.
            QCOMPARE(_get(u"/download/"_s + name).status, 404);
            QFile file(_path(u"download/"_s + name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Each file holds its own name, so a mix-up between the installer and a signature
            // would show in the body.
            file.write(name.toUtf8());
            file.close();
            const Reply reply = _get(u"/download/"_s + name);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, name.toUtf8());
        }

        // Only certain names in certain places are served. accounts.json and site.json do exist,
        // but one level above the download folder, and "%2e%2e" is ".." in percent-encoding;
        // VERSION lies in download itself, not in app.
        for (const QString& path : {u"/download/accounts.json"_s, u"/download/%2e%2e/site.json"_s,
                                    u"/download/app/VERSION"_s, u"/download/"_s,
                                    u"/download/app/tarvik-windows-amd64.msi.minisig.minisig"_s,
                                    u"/download/app/tarvik-windows-amd64.exe"_s})
            QCOMPARE(_get(path).status, 404);
    }

    // In these rows "%port" stands for the port of the console already running, which is known
    // only when the test runs.
    void refusesToStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("accounts");
        QTest::addColumn<QString>("expected"); // %dir is the data directory

        // A free port keeps the rows about accounts.json to a single cause: the port cannot be
        // what stops the console.
        const QStringList free{u"--port"_s, u"0"_s};
        QTest::newRow("accounts not JSON")
            << free << QByteArray(R"({"a@b.c": {)") << u"%dir/accounts.json: "_s;
        QTest::newRow("accounts not an object")
            << free << QByteArray("[]") << u"%dir/accounts.json: "_s;
        QTest::newRow("account name not text")
            << free << QByteArray(R"({"a@b.c": {"name": 7}})") << u"%dir/accounts.json: "_s;
        // Asks for the port the shared console holds, so listening has to fail, and the message
        // has to name that port.
        QTest::newRow("port in use")
            << QStringList{u"--port"_s, u"%port"_s} << QByteArray() << u"%port"_s;
        QTest::newRow("other host") << QStringList{u"--port"_s, u"0"_s, u"--host"_s, u"0.0.0.0"_s}
                                    << QByteArray() << u"0.0.0.0"_s;
    }

    // Starts a second console on its own data directory beside the shared one. It has to stop by
    // itself with an exit code other than 0, name the cause on its error output and never announce
    // that it listens.
    void refusesToStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, accounts);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // Without account text the directory stays empty, as on a first start. The block closes
        // the file before the process starts, so the console reads the whole of it.
        if (!accounts.isEmpty()) {
            QFile file(dir.filePath(u"accounts.json"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(accounts);
        }
        const QString port = QString::number(_port);
        // With the shared console on port 40123, the argument "%port" becomes "40123"; rows
        // without the placeholder stay as they are.
        arguments.replaceInStrings(u"%port"_s, port);
        // The console names files the platform's way (backslashes on Windows).
        expected.replace(u"%dir"_s, QDir(dir.path()).absolutePath()).replace(u"%port"_s, port);
        if (expected.contains(u"accounts.json"_s))
            expected = QDir::toNativeSeparators(expected);

        QProcess process;
        process.start(binary, QStringList{u"--data-dir"_s, dir.path()} + arguments);
        // A console that wrongly kept running would fail here after ten seconds, and the QProcess
        // destructor would then end it.
        QVERIFY(process.waitForFinished(10000));
        // A refusal is an orderly exit with an error code; a crash would also leave no listener,
        // but has to fail the test.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        // UTF-8 on every platform, so that any path can be named.
        const QString error = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(!process.readAllStandardOutput().contains("listening"));
        // A broken file is reported, never replaced.
        if (!accounts.isEmpty()) {
            QFile file(dir.filePath(u"accounts.json"_s));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), accounts);
        }
    }
};

// Sets up only a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestDevConsole)
#include "tst_devconsole.moc"
