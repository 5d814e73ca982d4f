#!/usr/bin/python3
"""Drives the program over AT-SPI as a screen reader or voice control would: it finds controls by
their accessible role and name, fills fields through the editable-text interface and presses
buttons through their actions. No key press and no pointer event is sent.

Usage: atspi_driver.py APP_NAME EMAIL PASSWORD
Prints one line per step; exits 0 once the home screen reports the agent connected.
"""
import sys
import time

import pyatspi

TIMEOUT = 60.0


def log(text):
    print(text, flush=True)


def showing(obj):
    try:
        states = obj.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:  # an object that went away while we looked
        return False


def walk(obj, depth=0):
    if obj is None or depth > 40:
        return
    yield obj
    try:
        count = obj.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = obj.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def wait_for(what, find):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    log("FAIL: timed out waiting for " + what)
    desktop = pyatspi.Registry.getDesktop(0)
    log("applications on the bus: " + ", ".join(
        str(desktop.getChildAtIndex(i).name) for i in range(desktop.childCount)))
    sys.exit(1)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def control(app, roles, name):
    for obj in walk(app):
        try:
            if obj.getRole() in roles and obj.name == name and showing(obj):
                return obj
        except Exception:
            continue
    return None


def fill(app, roles, name, text):
    field = wait_for("field " + name, lambda: control(app, roles, name))
    if not field.queryEditableText().setTextContents(text):
        log("FAIL: the field " + name + " refused the text")
        sys.exit(1)
    log("filled " + name)


def press(app, name):
    button = wait_for("button " + name, lambda: control(app, [pyatspi.ROLE_PUSH_BUTTON], name))
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click"):
            action.doAction(i)
            log("pressed " + name)
            return
    log("FAIL: " + name + " has no press action, only "
        + ", ".join(action.getName(i) for i in range(action.nActions)))
    sys.exit(1)


def main():
    app_name, email, password = sys.argv[1:4]
    app = wait_for("the application " + app_name, lambda: application(app_name))
    log("found " + app_name)
    entry = [pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT]
    fill(app, entry, "邮箱地址", email)
    fill(app, entry + [pyatspi.ROLE_PASSWORD_TEXT], "密码", password)
    press(app, "登录")
    press(app, "启动")
    status = wait_for("the status 已连接",
                      lambda: control(app, [pyatspi.ROLE_LABEL, pyatspi.ROLE_IMAGE], "已连接"))
    log("status " + status.name)
    stop = wait_for("button 停止", lambda: control(app, [pyatspi.ROLE_PUSH_BUTTON], "停止"))
    log("offered " + stop.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
