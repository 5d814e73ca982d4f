#pragma once

class QWidget;

namespace tarvik::ui {

// Installs the kit's accessible interfaces, once per process; every kit widget calls it as it is
// built, so no program has to remember it. What they add to Qt's own:
// - a TabSwitch is a page tab list of page tabs whose selected state is the current tab, and
//   whose Press and Toggle actions select it, exactly like a click;
// - a widget with a "clickable" property and an invokable activate() (a clickable badge, a
//   settings row) is a button with a Press action while it is clickable, and plain text when not;
// - an alert, a settings row and the status indicator are read as one object: their icons are
//   decoration, and an IconLabel on its own or a text field's leading icon is hidden from
//   assistive technology (a text field's clear button is not: it is a control);
// - a toast is a notification (an alert when destructive) whose close control is offered for as
//   long as the toast shows, though drawn only under the pointer or with the focus.
void installAccessibility();

// Tells assistive technology that `widget` has something to be read out now (an error line that
// appeared, a toast), without moving the keyboard focus.
void announce(QWidget* widget);

} // namespace tarvik::ui
