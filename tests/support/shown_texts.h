#pragma once

// Every text a screen shows or names for assistive technology, with where it sits, so that tests
// can look at all of them at once (which language they are in, whether they changed).
// Header-only: it needs the kit's widgets, which only test executables link.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

namespace tarvik::test {

struct ShownText {
    QString where; // "<class> <objectName> <what>"
    QString text;
};

inline void addText(QList<ShownText>& out, const QObject* owner, const char* what,
                    const QString& text)
{
    if (text.isEmpty())
        return;
    out.append({QString::fromLatin1(owner->metaObject()->className()) + u' ' + owner->objectName() +
                    u' ' + QString::fromLatin1(what),
                text});
}

// The texts of `root` and of every widget in it that is shown: labels, button texts,
// placeholders, tooltips, window titles, accessible names and descriptions, and the items of
// shown menus. What the user typed and what a text view holds belong to the user or to the
// outside, and are left out.
inline QList<ShownText> shownTexts(QWidget* root)
{
    QList<ShownText> out;
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisible())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            addText(out, w, "text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            addText(out, w, "text", button->text());
        if (auto* field = qobject_cast<QLineEdit*>(w))
            addText(out, w, "placeholder", field->placeholderText());
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (const QAction* action : menu->actions())
                addText(out, action, "menu item", action->text());
        }
        addText(out, w, "tooltip", w->toolTip());
        if (w->isWindow())
            addText(out, w, "window title", w->windowTitle());
        addText(out, w, "accessible name", w->accessibleName());
        addText(out, w, "accessible description", w->accessibleDescription());
    }
    return out;
}

inline bool hasHan(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return han.match(text).hasMatch();
}

} // namespace tarvik::test
