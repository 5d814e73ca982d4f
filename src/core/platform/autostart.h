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

// The value under HKEY_CURRENT_USER that Windows runs at sign-in: "<program>" --minimized; and
// the mark that Windows' own list of start-up programs (Settings, Task Manager) keeps for it
// under StartupApproved\Run. That mark is a binary value: its first byte is even while the
// entry may start (02, or 06) and odd once the user switched it off there (03, or 07, followed
// by the time of the switch); without a mark the entry starts.
class RegistryAutostart final : public Autostart {
public:
    static constexpr const char16_t* kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const char16_t* kApprovedKey =
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

    // subKey, valueName and approvedKey default to the real ones; tests pass keys of their own.
    explicit RegistryAutostart(QString program, QString subKey = QString::fromUtf16(kRunKey),
                               QString valueName = QStringLiteral("Tarvik"),
                               QString approvedKey = QString::fromUtf16(kApprovedKey));

    // On while the Run value starts this copy of the program and Windows' list has not switched
    // it off. A value that starts another copy (an older place, another installation) is off.
    bool isEnabled() const override;
    // On: writes the value for this copy, in place of whatever was there, and clears a mark that
    // switched it off. Off: removes the value and its mark.
    void setEnabled(bool on) override;

    // The value as it is stored now; null when there is none.
    QString storedValue() const;
    // Windows' mark for the entry; empty when there is none.
    QByteArray approvedMark() const;
    // The value this program writes: the full path in quotes, then --minimized.
    static QString commandLine(const QString& program);
    // Whether a Run value starts `program`: the same path, whatever the letter case and the
    // separators, quoted or not.
    static bool startsProgram(const QString& value, const QString& program);
    static bool markSwitchesOff(const QByteArray& mark) { return !mark.isEmpty() && (mark[0] & 1); }

private:
    QString _program;
    QString _subKey;
    QString _valueName;
    QString _approvedKey;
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
