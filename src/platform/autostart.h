#pragma once

#include <QString>

namespace tarvik {

// Whether the program starts (hidden, with --minimized) when the user signs in to the desktop.
// What counts is what the desktop itself reads, so every question goes to the file or the
// registry value and nothing is remembered here.
class Autostart {
public:
    virtual ~Autostart() = default;

    virtual bool isEnabled() const = 0;
    // Writes or removes the entry; throws Error with the reason when that fails, leaving the
    // previous entry (or its absence) as it was.
    virtual void setEnabled(bool on) = 0;

    // The entry for this installation of the program.
    static Autostart& system();
};

#if defined(Q_OS_WIN)

// The value under HKEY_CURRENT_USER that Windows runs at sign-in: "<program>" --minimized.
class RegistryAutostart final : public Autostart {
public:
    static constexpr const char16_t* kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

    // subKey and valueName default to the real ones; tests pass a key of their own.
    explicit RegistryAutostart(QString program, QString subKey = QString::fromUtf16(kRunKey),
                               QString valueName = QStringLiteral("Tarvik"));

    bool isEnabled() const override;
    void setEnabled(bool on) override;

    // The value as it is stored now; null when there is none.
    QString storedValue() const;
    // The value this program writes: the full path in quotes, then --minimized.
    static QString commandLine(const QString& program);

private:
    QString _program;
    QString _subKey;
    QString _valueName;
};

#else

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/tarvik.desktop.
class XdgAutostart final : public Autostart {
public:
    // program: what the entry runs. configHome empty: $XDG_CONFIG_HOME, else ~/.config.
    explicit XdgAutostart(QString program, QString configHome = {});

    bool isEnabled() const override;
    void setEnabled(bool on) override;

    QString filePath() const;
    // The whole file this program writes for `program`; throws Error for a path that an Exec
    // line cannot carry (control characters).
    static QString desktopEntry(const QString& program);
    // One argument of an Exec line, quoted and escaped as desktop entries require.
    static QString quoteExecArgument(const QString& argument);
    // The installed launcher beside this program (prefix/bin/tarvik for prefix/lib/tarvik/
    // tarvik) when there is one, else the program itself.
    static QString defaultProgram();

private:
    QString _program;
    QString _configHome;
};

#endif

} // namespace tarvik
