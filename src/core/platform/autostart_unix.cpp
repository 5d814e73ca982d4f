/*
 * Starts the program at login through a desktop entry in the user's autostart folder. isEnabled
 * and setEnabled both ask filePath for the location on each call and keep no state between calls.
 * Switching on builds the text with desktopEntry, which quotes the program path for the Exec line,
 * and puts it in place through QSaveFile; switching off deletes the file. What goes wrong in
 * setEnabled is thrown as an Error.
 */
#include "platform/autostart.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

constexpr ErrorKind kControlCharacters{
    "tarvik::Autostart",
    QT_TRANSLATE_NOOP("tarvik::Autostart", "程序路径含有无法写入启动项的控制字符：%1")};
constexpr ErrorKind kRemoveFailed{
    "tarvik::Autostart", QT_TRANSLATE_NOOP("tarvik::Autostart", "无法删除开机启动项 %1：%2")};
constexpr ErrorKind kNoFolder{"tarvik::Autostart",
                              QT_TRANSLATE_NOOP("tarvik::Autostart", "无法创建目录 %1")};
constexpr ErrorKind kWriteFailed{
    "tarvik::Autostart", QT_TRANSLATE_NOOP("tarvik::Autostart", "无法写入开机启动项 %1：%2")};

QString configHomeFromEnvironment()
{
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const QString fromEnv = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!fromEnv.isEmpty() && QDir::isAbsolutePath(fromEnv))
        return fromEnv;
    return QDir::homePath() + u"/.config"_s;
}

} // namespace

Autostart& Autostart::system()
{
    // The program path is worked out once, at the first call, which must come after the
    // application object exists because applicationFilePath needs it.
    static XdgAutostart autostart(XdgAutostart::defaultProgram());
    return autostart;
}

XdgAutostart::XdgAutostart(QString program, QString configHome)
    : _program(std::move(program)), _configHome(std::move(configHome))
{
}

QString XdgAutostart::filePath() const
{
    const QString home = _configHome.isEmpty() ? configHomeFromEnvironment() : _configHome;
    return QDir(home).filePath(u"autostart/tarvik.desktop"_s);
}

QString XdgAutostart::defaultProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QFileInfo self(program);
    const QDir appDir = self.absoluteDir();
    // The installed layout keeps the program in lib/tarvik and its launcher in bin.
    if (appDir.dirName() == u"tarvik"_s) {
        // For /usr/lib/tarvik/tarvik this looks at /usr/lib/tarvik/../../bin/tarvik, which
        // cleanPath then turns into /usr/bin/tarvik.
        const QFileInfo launcher(appDir.absoluteFilePath(u"../../bin/tarvik"_s));
        if (launcher.isFile() && launcher.isExecutable())
            return QDir::cleanPath(launcher.absoluteFilePath());
    }
    return program;
}

QString XdgAutostart::quoteExecArgument(const QString& argument)
{
    // Inside the quotes, '"', '`', '$' and '\' take a backslash; then the file format itself
    // doubles every backslash, and '%' is written "%%" because it starts a field code.
    QString quoted;
    quoted.reserve(argument.size() + 8);
    quoted += u'"';
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // Must follow the loop, so that the backslashes added there are doubled too: $ becomes \$ and
    // then \\$, and a single backslash ends up as four.
    quoted.replace(u"\\"_s, u"\\\\"_s);
    quoted.replace(u"%"_s, u"%%"_s);
    return quoted;
}

QString XdgAutostart::desktopEntry(const QString& program)
{
    // Quoting cannot help here: a line break in the path would end the Exec line and turn the rest
    // into a line of its own.
    for (const QChar c : program) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw Error(kControlCharacters, {program});
    }
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name=Tarvik\n"
           u"Comment=Start Tarvik in the background at login\n"
           u"Exec=%1 --minimized\n"
           u"Icon=tarvik\n"
           u"Terminal=false\n"
           u"X-GNOME-Autostart-enabled=true\n"_s.arg(quoteExecArgument(program));
}

bool XdgAutostart::isEnabled() const
{
    // A file that is missing or cannot be read counts as off.
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The desktop skips an entry that is hidden or switched off, whoever wrote it.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

void XdgAutostart::setEnabled(bool on)
{
    const QString path = filePath();
    if (!on) {
        QFile file(path);
        if (file.exists() && !file.remove())
            throw Error(kRemoveFailed, {path, file.errorString()});
        return;
    }
    // Built before the disk is touched, so a path that desktopEntry rejects leaves neither a new
    // folder nor a changed entry.
    const QString entry = desktopEntry(_program);
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw Error(kNoFolder, {dir});
    // Written beside and renamed over, so the desktop never reads half an entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(kWriteFailed, {path, file.errorString()});
    file.write(entry.toUtf8());
    // Also fails when the write before it did, so this one check covers both; the previous entry
    // then stays in place.
    if (!file.commit())
        throw Error(kWriteFailed, {path, file.errorString()});
}

} // namespace tarvik
