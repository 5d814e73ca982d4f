#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace tarvik::ui {

enum class Scheme { Light, Dark };

// The colour roles of the kit. Every colour on screen comes from one of these.
enum class Role {
    Background,
    Foreground,
    Card,
    CardForeground,
    Border,
    Input,
    Ring,
    Primary,
    PrimaryForeground,
    Secondary,
    SecondaryForeground,
    Muted,
    MutedForeground,
    Accent,
    AccentForeground,
    Destructive,
    DestructiveForeground,
};

// Text styles for labels; applied through the style sheet, so they follow the scheme.
enum class TextStyle {
    Body,       // 14 px, foreground
    Muted,      // 14 px, muted foreground
    Small,      // 12 px, foreground
    SmallMuted, // 12 px, muted foreground
    Title,      // 18 px semi-bold: header bars
    CardTitle,  // 16 px semi-bold
    Heading,    // 24 px semi-bold
    H2,         // 30 px semi-bold: the login screen's site name
    Error,      // 14 px, destructive
};

// The application's look: one token table per scheme, turned into one style sheet on the Fusion
// style and a palette for the controls the style sheet does not reach. It follows the operating
// system's light/dark setting unless a scheme is forced (tests, the gallery).
class Theme final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Theme)

public:
    // The application's theme; the first call installs it on the running QApplication.
    static Theme* instance();

    // The token table: the colour of a role in a scheme.
    static QColor color(Scheme scheme, Role role);
    static QString styleSheetFor(Scheme scheme);
    static QPalette paletteFor(Scheme scheme);

    Scheme scheme() const { return _scheme; }
    bool isDark() const { return _scheme == Scheme::Dark; }
    QColor color(Role role) const { return color(_scheme, role); }
    // The drop shadow under floating surfaces (toasts).
    QColor shadowColor() const;

    // Pins the scheme (nullopt: follow the operating system again). Re-applies at once.
    void setForcedScheme(std::optional<Scheme> scheme);
    std::optional<Scheme> forcedScheme() const { return _forced; }

    // The scheme the operating system asks for right now.
    Scheme systemScheme();

    // Gives a label (or any widget) one of the text styles.
    static void setTextStyle(QWidget* widget, TextStyle style);
    // Re-evaluates the style sheet for a widget after one of its style properties changed.
    static void repolish(QWidget* widget);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Theme();
    void _apply(Scheme scheme, bool force);
    void _followSystem();

    Scheme _scheme = Scheme::Light;
    std::optional<Scheme> _forced;
    bool _applying = false;
    bool _checkPending = false;
};

} // namespace tarvik::ui
