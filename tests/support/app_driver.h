#pragma once

// Drives the whole program's window as a user would: finds controls of the current page by name,
// types into the fields and clicks the buttons a user can see. Header-only, like the other
// helpers that need the kit.

#include "tarvik_app.h"
#include "ui/text_field.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace tarvik::test {

template <typename T> T* child(TarvikApp& app, const char* objectName)
{
    QWidget* page = app.currentPage();
    return page ? page->findChild<T*>(QLatin1StringView(objectName)) : nullptr;
}

// Types into a field the user can see, as the keyboard would. False when there is no such field.
inline bool typeInto(TarvikApp& app, const char* objectName, const QString& text)
{
    auto* field = child<ui::TextField>(app, objectName);
    if (!field || !field->isVisible() || !field->isEnabled())
        return false;
    field->clear();
    QTest::keyClicks(field, text);
    return field->text() == text;
}

// Clicks a button the user can see and press. False when there is no such button.
inline bool click(TarvikApp& app, const char* objectName)
{
    auto* button = child<QAbstractButton>(app, objectName);
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// The home screen's status text, or a marker when another screen is shown.
inline QString statusText(TarvikApp& app)
{
    auto* label = child<QLabel>(app, "statusText");
    return label ? label->text() : QStringLiteral("<no home screen>");
}

} // namespace tarvik::test
