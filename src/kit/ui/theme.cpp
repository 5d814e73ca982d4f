/*
 * Gives the whole application one look: it turns a table of colour roles into a palette and a
 * style sheet for the light or dark scheme and keeps them in place. A scheme comes from
 * setForcedScheme or from probing the platform, and _apply installs it and emits changed() for
 * code that paints or caches colours itself. An event filter on the application notices theme and
 * palette changes and queues one _followSystem call. _applying marks the theme's own palette
 * changes, so that the filter does not react to them.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

namespace {

// One colour role with its value in both schemes, as 0xAARRGGBB. C++ code finds a row by role
// through token(), the style sheet by name through styleSheetFor().
struct Token {
    Role role;
    const char16_t* name; // as written in the style sheet template
    QRgb light;
    QRgb dark;
};

// The slate palette. Every colour the kit paints is one of these.
constexpr std::array<Token, 17> kTokens{{
    {Role::Background, u"background", 0xFFFFFFFF, 0xFF020817},
    {Role::Foreground, u"foreground", 0xFF020817, 0xFFF8FAFC},
    {Role::Card, u"card", 0xFFFFFFFF, 0xFF020817},
    {Role::CardForeground, u"card-foreground", 0xFF020817, 0xFFF8FAFC},
    {Role::Border, u"border", 0xFFE2E8F0, 0xFF1E293B},
    {Role::Input, u"input", 0xFFE2E8F0, 0xFF1E293B},
    {Role::Ring, u"ring", 0xFF64748B, 0xFF94A3B8},
    {Role::Primary, u"primary", 0xFF0F172A, 0xFFF8FAFC},
    {Role::PrimaryForeground, u"primary-foreground", 0xFFF8FAFC, 0xFF0F172A},
    {Role::Secondary, u"secondary", 0xFFF1F5F9, 0xFF1E293B},
    {Role::SecondaryForeground, u"secondary-foreground", 0xFF0F172A, 0xFFF8FAFC},
    {Role::Muted, u"muted", 0xFFF1F5F9, 0xFF1E293B},
    {Role::MutedForeground, u"muted-foreground", 0xFF64748B, 0xFF94A3B8},
    {Role::Accent, u"accent", 0xFFF1F5F9, 0xFF1E293B},
    {Role::AccentForeground, u"accent-foreground", 0xFF0F172A, 0xFFF8FAFC},
    {Role::Destructive, u"destructive", 0xFFEF4444, 0xFFEF4444},
    {Role::DestructiveForeground, u"destructive-foreground", 0xFFF8FAFC, 0xFFF8FAFC},
}};

// Indexes the table instead of searching it, so the rows of kTokens have to stand in the order of
// Role's values. A row out of place would give one role another's colour, while the style sheet,
// which goes by name, would still look right.
const Token& token(Role role)
{
    return kTokens[static_cast<std::size_t>(role)];
}

// {role} is the role's colour; {role/NN} the same colour at NN % opacity.
const char16_t kSheetTemplate[] = uR"(
QToolTip {
    color: {primary-foreground}; background-color: {primary}; border: 1px solid {primary};
    padding: 4px 8px; font-size: 12px;
}
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }
QScrollBar::handle:vertical { background: {border}; border-radius: 3px; min-height: 24px; margin: 2px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }

*[textStyle="body"] { color: {foreground}; }
*[textStyle="muted"] { color: {muted-foreground}; }
*[textStyle="small"] { color: {foreground}; font-size: 12px; }
*[textStyle="smallMuted"] { color: {muted-foreground}; font-size: 12px; }
*[textStyle="title"] { color: {foreground}; font-size: 18px; font-weight: 600; }
*[textStyle="cardTitle"] { color: {card-foreground}; font-size: 16px; font-weight: 600; }
*[textStyle="heading"] { color: {foreground}; font-size: 24px; font-weight: 600; }
*[textStyle="h2"] { color: {foreground}; font-size: 30px; font-weight: 600; }
*[textStyle="error"] { color: {destructive}; }

tarvik--ui--Button {
    border: 1px solid transparent; border-radius: 6px; padding: 0px 16px; font-weight: 500;
}
tarvik--ui--Button[variant="primary"] { background-color: {primary}; color: {primary-foreground}; border-color: {primary}; }
tarvik--ui--Button[variant="primary"]:hover { background-color: {primary/90}; border-color: {primary/0}; }
tarvik--ui--Button[variant="primary"]:pressed { background-color: {primary/80}; }
tarvik--ui--Button[variant="primary"]:disabled { background-color: {primary/50}; border-color: {primary/0}; color: {primary-foreground/80}; }
tarvik--ui--Button[variant="destructive"] { background-color: {destructive}; color: {destructive-foreground}; border-color: {destructive}; }
tarvik--ui--Button[variant="destructive"]:hover { background-color: {destructive/90}; border-color: {destructive/0}; }
tarvik--ui--Button[variant="destructive"]:pressed { background-color: {destructive/80}; }
tarvik--ui--Button[variant="destructive"]:disabled { background-color: {destructive/50}; border-color: {destructive/0}; color: {destructive-foreground/80}; }
tarvik--ui--Button[variant="outline"] { background-color: {background}; color: {foreground}; border-color: {input}; }
tarvik--ui--Button[variant="outline"]:hover { background-color: {accent}; color: {accent-foreground}; }
tarvik--ui--Button[variant="outline"]:pressed { background-color: {border}; }
tarvik--ui--Button[variant="outline"]:disabled { color: {foreground/50}; border-color: {input/50}; background-color: {background}; }
tarvik--ui--Button[variant="ghost"] { background-color: transparent; color: {foreground}; }
tarvik--ui--Button[variant="ghost"]:hover { background-color: {accent}; color: {accent-foreground}; }
tarvik--ui--Button[variant="ghost"]:pressed { background-color: {border}; }
tarvik--ui--Button[variant="ghost"]:disabled { color: {foreground/50}; background-color: transparent; }
tarvik--ui--Button[variant="link"] { background-color: transparent; color: {primary}; padding: 0px 4px; }
tarvik--ui--Button[variant="link"]:hover { text-decoration: underline; }
tarvik--ui--Button[variant="link"]:disabled { color: {primary/50}; }
tarvik--ui--Button[variant="primary"]:focus, tarvik--ui--Button[variant="destructive"]:focus,
tarvik--ui--Button[variant="outline"]:focus, tarvik--ui--Button[variant="ghost"]:focus {
    border: 2px solid {ring}; padding: 0px 15px;
}
tarvik--ui--Button[variant="link"]:focus { border: 2px solid {ring}; padding: 0px 3px; }
tarvik--ui--Button[iconOnly="true"], tarvik--ui--Button[iconOnly="true"]:focus { padding: 0px; }

tarvik--ui--TextField {
    background-color: {background}; color: {foreground}; border: 1px solid {input};
    border-radius: 6px; padding: 0px 11px; lineedit-password-character: 8226;
    selection-background-color: {primary}; selection-color: {primary-foreground};
}
tarvik--ui--TextField:focus { border: 2px solid {ring}; padding: 0px 10px; }
tarvik--ui--TextField:disabled { color: {foreground/50}; border-color: {input/50}; }

tarvik--ui--Card { background-color: {card}; border: 1px solid {border}; border-radius: 8px; }

tarvik--ui--Badge {
    border: 1px solid transparent; border-radius: 6px; padding: 2px 10px; font-size: 12px; font-weight: 600;
}
tarvik--ui--Badge[variant="outline"] { color: {foreground}; border-color: {border}; background-color: transparent; }
tarvik--ui--Badge[variant="secondary"] { color: {secondary-foreground}; background-color: {secondary}; border-color: {secondary}; }
tarvik--ui--Badge[variant="outline"][clickable="true"]:hover { background-color: {accent}; }
tarvik--ui--Badge[variant="secondary"][clickable="true"]:hover { background-color: {border}; border-color: {border}; }
tarvik--ui--Badge[variant="outline"]:focus, tarvik--ui--Badge[variant="secondary"]:focus {
    border: 2px solid {ring}; padding: 1px 9px;
}

tarvik--ui--Alert { background-color: {background}; border: 1px solid {border}; border-radius: 8px; }
tarvik--ui--Alert[variant="destructive"] { border-color: {destructive/50}; }

tarvik--ui--TabSwitch { background-color: {muted}; border-radius: 8px; }
tarvik--ui--TabSwitch > QPushButton {
    background-color: transparent; color: {muted-foreground}; border: 1px solid transparent;
    border-radius: 6px; padding: 0px 11px; font-weight: 500;
}
tarvik--ui--TabSwitch > QPushButton:hover { color: {foreground}; }
tarvik--ui--TabSwitch > QPushButton:checked { background-color: {background}; color: {foreground}; border-color: {border}; }
tarvik--ui--TabSwitch > QPushButton:focus { border: 2px solid {ring}; padding: 0px 10px; }

tarvik--ui--Toast { background-color: {background}; border: 1px solid {border}; border-radius: 8px; }
tarvik--ui--Toast[variant="destructive"] { background-color: {destructive}; border-color: {destructive}; }
tarvik--ui--Toast QLabel { color: {foreground}; font-weight: 500; }
tarvik--ui--Toast[variant="destructive"] QLabel { color: {destructive-foreground}; }
tarvik--ui--Toast[variant="destructive"] tarvik--ui--Button:hover { background-color: {destructive-foreground/20}; }

tarvik--ui--HeaderBar { background-color: {background}; border: none; border-bottom: 1px solid {border}; }
tarvik--ui--Dialog { background-color: {background}; }
)";

// Writes a colour as style sheet text. 0xFF0F172A gives "#0f172a" at 100 percent and "rgba(15, 23,
// 42, 90%)" at 90. The percentage replaces the colour's own alpha, which is not written in either
// form.
QString cssColor(QColor c, int percent)
{
    if (percent >= 100)
        return c.name(QColor::HexRgb);
    return u"rgba(%1, %2, %3, %4%)"_s.arg(c.red()).arg(c.green()).arg(c.blue()).arg(percent);
}

// Tells whether the platform is set to dark. Unless the Windows setting answers first, this leaves
// the platform's palette on the application, so the caller must put the theme's palette back and
// hold _applying meanwhile, as systemScheme() does.
bool platformWantsDark()
{
#ifdef Q_OS_WIN
    // Qt 6.4 does not turn the Windows app colour mode into a dark palette; the setting itself is
    // the source of truth there.
    const QSettings personalize(
        u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"_s,
        QSettings::NativeFormat);
    // A missing value reads as an invalid QVariant and falls through to the palette probe. Without
    // the isValid() test it would convert to 0 and count as dark.
    const QVariant light = personalize.value(u"AppsUseLightTheme"_s);
    if (light.isValid())
        return light.toInt() == 0;
#endif
    // Our own palette sits on the application, so look at the platform's by resetting to it: a
    // palette with no roles of its own resolves entirely against the platform palette.
    QPalette none = QApplication::palette();
    none.setResolveMask(0);
    QApplication::setPalette(none);
    // Lightness runs from 0 to 255, so a window colour in the darker half counts as dark.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// The families are in order of preference: a character the first one lacks is looked for in the
// next. The platform's own family stays in the list, so there is something to fall back on where
// the named fonts are not installed.
QFont applicationFont()
{
    QFont font = QApplication::font();
    const QString system = font.family();
#if defined(Q_OS_WIN)
    // Latin text comes from Segoe UI; Chinese characters, which it lacks, come from the second
    // family.
    font.setFamilies({u"Segoe UI"_s, u"Microsoft YaHei UI"_s, system});
#elif defined(Q_OS_MACOS)
    font.setFamilies({system, u"PingFang SC"_s});
#else
    // Noto Sans CJK SC carries Latin too, so Chinese and Latin text share one design, and the
    // simplified Chinese glyph forms are used rather than whichever CJK face fontconfig picks.
    font.setFamilies({u"Noto Sans CJK SC"_s, system});
#endif
    // Sized in pixels like the font sizes in the style sheet, so text with and without a textStyle
    // keeps its proportions whatever the platform's point size is.
    font.setPixelSize(14);
    return font;
}

// These names have to match the textStyle selectors in kSheetTemplate letter for letter. A name
// without a rule there would leave the widget with the default look and raise no error.
const char* textStyleName(TextStyle style)
{
    switch (style) {
    case TextStyle::Body:
        return "body";
    case TextStyle::Muted:
        return "muted";
    case TextStyle::Small:
        return "small";
    case TextStyle::SmallMuted:
        return "smallMuted";
    case TextStyle::Title:
        return "title";
    case TextStyle::CardTitle:
        return "cardTitle";
    case TextStyle::Heading:
        return "heading";
    case TextStyle::H2:
        return "h2";
    case TextStyle::Error:
        return "error";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new style is not handled.
    return "body";
}

} // namespace

QColor Theme::color(Scheme scheme, Role role)
{
    const Token& t = token(role);
    return QColor::fromRgba(scheme == Scheme::Dark ? t.dark : t.light);
}

QColor Theme::shadowColor() const
{
    // A dark page needs a denser shadow for the toast to lift off it at all.
    return QColor(0, 0, 0, _scheme == Scheme::Dark ? 160 : 40);
}

// Fills in kSheetTemplate for one scheme: the text between placeholders is copied as it stands and
// each placeholder becomes a colour. It depends on nothing but the scheme, so _apply can compare
// its result with the installed sheet to see whether that is still ours.
QString Theme::styleSheetFor(Scheme scheme)
{
    // The name must follow the brace directly and be closed by another, so the braces of ordinary
    // rules, which have a space or line break after them, do not match. In "{primary/90}" group 1
    // is "primary" and group 2 is "90". It is static so that the pattern is compiled once.
    static const QRegularExpression placeholder(uR"(\{([a-z-]+)(?:/(\d+))?\})"_s);
    const QString sheet = QString::fromUtf16(kSheetTemplate);
    QString out;
    // Colours can be longer than their placeholders: "{primary/90}" has 12 characters and
    // "rgba(15, 23, 42, 90%)" has 21. The extra quarter saves reallocations; a longer result would
    // still fit, as the string grows.
    out.reserve(sheet.size() + sheet.size() / 4);
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(sheet).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        const auto found = std::find_if(kTokens.begin(), kTokens.end(),
                                        [&](const Token& t) { return name == t.name; });
        Q_ASSERT_X(found != kTokens.end(), "Theme", "unknown colour role in the style sheet");
        // Where assertions are compiled out, an unknown name is dropped from the output and the
        // loop goes on.
        if (found != kTokens.end()) {
            // The test is on the length of the group, not its value, so "{primary/0}" gives 0 %
            // and is not mistaken for a missing number, which means 100.
            const int percent = m.capturedLength(2) ? m.captured(2).toInt() : 100;
            out += cssColor(color(scheme, found->role), percent);
        }
        last = m.capturedEnd();
    }
    out += QStringView(sheet).mid(last);
    return out;
}

// Maps Qt's palette roles to the theme's, for whatever is drawn from the palette and not by a
// style sheet rule. It is built the same way each time, so _apply can compare it with the
// installed palette to see whether that was replaced.
QPalette Theme::paletteFor(Scheme scheme)
{
    const auto c = [scheme](Role r) { return color(scheme, r); };
    // This constructor derives a full palette from one button colour, which gives the roles not
    // set below a value too.
    QPalette p(c(Role::Background));
    const auto set = [&p](QPalette::ColorRole role, const QColor& value) {
        p.setColor(QPalette::All, role, value);
    };
    set(QPalette::Window, c(Role::Background));
    set(QPalette::WindowText, c(Role::Foreground));
    set(QPalette::Base, c(Role::Background));
    set(QPalette::AlternateBase, c(Role::Muted));
    set(QPalette::Text, c(Role::Foreground));
    set(QPalette::PlaceholderText, c(Role::MutedForeground));
    set(QPalette::Button, c(Role::Background));
    set(QPalette::ButtonText, c(Role::Foreground));
    set(QPalette::BrightText, c(Role::DestructiveForeground));
    set(QPalette::Light, c(Role::Background));
    set(QPalette::Midlight, c(Role::Secondary));
    set(QPalette::Mid, c(Role::Input));
    set(QPalette::Dark, c(Role::Border));
    set(QPalette::Shadow, c(Role::Foreground));
    set(QPalette::Highlight, c(Role::Primary));
    set(QPalette::HighlightedText, c(Role::PrimaryForeground));
    set(QPalette::ToolTipBase, c(Role::Primary));
    set(QPalette::ToolTipText, c(Role::PrimaryForeground));
    set(QPalette::Link, c(Role::Primary));
    set(QPalette::LinkVisited, c(Role::Primary));
    // Has to come after the calls above, since QPalette::All also covers the Disabled group and
    // would overwrite these three.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c(Role::MutedForeground));
    return p;
}

// Creates the theme on first use, which needs an existing QApplication. The theme is the
// application's child and is deleted with it; the QPointer then turns null, so a later
// QApplication in the same process gets a new theme instead of a dangling pointer.
Theme* Theme::instance()
{
    static QPointer<Theme> theme;
    if (!theme) {
        Q_ASSERT_X(qApp, "Theme", "needs a QApplication");
        theme = new Theme();
    }
    return theme;
}

Theme::Theme() : QObject(qApp)
{
    // Fusion draws from the palette on every platform, while native styles may ignore parts of it.
    QApplication::setStyle(u"Fusion"_s);
    QApplication::setFont(applicationFont());
    // A filter on the application object sees the events of the other objects too, which is how
    // ThemeChange events sent to windows and widgets arrive here.
    qApp->installEventFilter(this);
    // Forced, so that palette and sheet are installed whatever _scheme starts out as.
    _apply(systemScheme(), true);
}

// Pins the scheme, or follows the platform again when given no value. _forced is stored first
// because _followSystem consults it on later theme changes; a pinned scheme thus survives a change
// of the system's.
void Theme::setForcedScheme(std::optional<Scheme> scheme)
{
    _forced = scheme;
    _apply(scheme ? *scheme : systemScheme(), false);
}

Scheme Theme::systemScheme()
{
    // The probe and the restoring below both change the application palette. With the flag set,
    // eventFilter does not take either for a foreign change and queue another check, which would
    // probe again and so go round without end.
    const bool wasApplying = std::exchange(_applying, true);
    const bool dark = platformWantsDark();
    // The probe left the platform palette on the application; ours goes back on.
    QApplication::setPalette(paletteFor(_scheme));
    // The earlier value is restored, not false, so a caller that had already set the flag keeps
    // it.
    _applying = wasApplying;
    return dark ? Scheme::Dark : Scheme::Light;
}

void Theme::_followSystem()
{
    // Cleared before the work, so a theme change that arrives during _apply can queue another look
    // and is not lost.
    _checkPending = false;
    _apply(_forced ? *_forced : systemScheme(), false);
}

// Installs a scheme, or returns early when it is already in place. Setting a style sheet on the
// application restyles every widget, so the early path leaves the sheet alone, repairs the palette
// if someone replaced it, and does not emit changed(). With force the comparison is skipped.
void Theme::_apply(Scheme scheme, bool force)
{
    if (!force && scheme == _scheme && qApp->styleSheet() == styleSheetFor(scheme)) {
        if (QApplication::palette() != paletteFor(scheme)) {
            _applying = true;
            QApplication::setPalette(paletteFor(scheme));
            _applying = false;
        }
        return;
    }
    // Set before the palette and sheet, because installing them sends events to widgets, and code
    // that runs in response should get the new scheme from calls such as shadowColor().
    _scheme = scheme;
    _applying = true;
    QApplication::setPalette(paletteFor(scheme));
    qApp->setStyleSheet(styleSheetFor(scheme));
    _applying = false;
    // Emitted once everything is installed and the guard is off, so slots that fetch colours
    // again, like TextField's icon or Switch's repaint, see the finished state.
    emit changed();
}

// Watches and does not consume: the base class returns false, so events go on to their receivers.
// It runs for every event in the application, hence the cheap type tests before any palette is
// looked at.
bool Theme::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    bool recheck = false;
    if (type == QEvent::ThemeChange) {
        recheck = true;
    } else if (type == QEvent::ApplicationPaletteChange && watched == qApp && !_applying) {
        // Someone else replaced the palette (the platform or a stray setPalette): put ours back.
        recheck = QApplication::palette().color(QPalette::Window) != color(Role::Background);
    }
    // A theme change reaches every window and widget; look once, after the burst.
    if (recheck && !_checkPending) {
        _checkPending = true;
        // A zero timer runs once control is back in the event loop. Until then _checkPending
        // swallows further triggers, so a change that reaches 50 widgets leads to one probe.
        QTimer::singleShot(0, this, &Theme::_followSystem);
    }
    return QObject::eventFilter(watched, event);
}

void Theme::setTextStyle(QWidget* widget, TextStyle style)
{
    // The sheet's *[textStyle="..."] rules match on this dynamic property. Qt does not evaluate
    // such rules again when a property changes, so the repolish has to follow.
    widget->setProperty("textStyle", QString::fromLatin1(textStyleName(style)));
    repolish(widget);
}

// Makes the style sheet rules be matched again after a property they depend on has changed. The
// widget must not be null.
void Theme::repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    // Descendants at any depth are included, since their look can depend on an ancestor's
    // property: the label colour in Toast[variant="destructive"] QLabel is one such case.
    const auto children = widget->findChildren<QWidget*>();
    for (QWidget* child : children) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    widget->update();
}

} // namespace tarvik::ui
