# Reads the running window over the accessibility bus as a screen reader
# does: every control shown has a name, no name holds a glyph's private-use
# character, and when a station starts talking the window announces it (a
# notification shown with the words) without the focus moving.
import sys
import time

import pyatspi
from gi.repository import GLib


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and (app.name or "").lower().startswith("relvane"):
            return app
    return None


def walk(obj, out, showing_only=True):
    try:
        n = obj.childCount
        state = obj.getState()
    except Exception:
        return
    if not showing_only or state.contains(pyatspi.STATE_SHOWING):
        out.append((obj.getRoleName(), obj.name or ""))
    for i in range(n):
        child = obj.getChildAtIndex(i)
        if child is not None:
            walk(child, out, showing_only)


app = None
# A busy machine may take a while to start the program and the bus.
deadline = time.time() + 60
while app is None and time.time() < deadline:
    app = find_app()
    time.sleep(0.2)
if app is None:
    print("FAIL: the window never appeared on the accessibility bus")
    sys.exit(1)

# Wait for the login: the link state reads "Connected".
shown = []
deadline = time.time() + 20
while time.time() < deadline:
    shown = []
    walk(app, shown)
    if ("label", "Connected") in shown:
        break
    time.sleep(0.3)
failures = []
if ("label", "Connected") not in shown:
    failures.append("never connected: %r" % shown[:20])

controls = ("push button", "toggle button", "check box", "slider", "progress bar")
for role, name in shown:
    if any(0xE000 <= ord(ch) <= 0xF8FF for ch in name):
        failures.append("%s named with a glyph: %r" % (role, name))
    if role in controls and not name.strip():
        failures.append("%s without a name" % role)
for name in ("Disconnect", "Log", "Preferences", "More", "Push to talk", "Output volume"):
    if not any(n == name for _, n in shown):
        failures.append("no control named %r" % name)
# The station count is a button that opens the list of stations (a narrow
# window may hide it: looked for whether showing or not).
every = []
walk(app, every, showing_only=False)
if not any(r == "push button" and n.endswith("stations on the reflector") for r, n in every):
    failures.append("the station count is no button: %r" % [s for s in every if "station" in s[1]])

# The simulated stations talk every few seconds: an announcement names one.
told = []
focus_moves = []


def on_event(event):
    try:
        role = event.source.getRoleName()
        name = event.source.name or ""
    except Exception:
        return
    if event.type.startswith("object:state-changed:focused") and event.detail1:
        focus_moves.append(name)
    elif role == "notification" and event.type.startswith("object:state-changed:showing") and event.detail1:
        told.append(name)


pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed:showing", "object:state-changed:focused")
end = time.time() + 25
while time.time() < end and not any("talking on TG" in t for t in told):
    GLib.MainContext.default().iteration(False)
    time.sleep(0.05)
pyatspi.Registry.deregisterEventListener(
    on_event, "object:state-changed:showing", "object:state-changed:focused")
if not any("talking on TG" in t for t in told):
    failures.append("no talker announced; announcements: %r" % told)
if focus_moves:
    failures.append("the focus moved: %r" % focus_moves)

for f in failures:
    print("FAIL:", f)
print("announcements:", told)
sys.exit(1 if failures else 0)
