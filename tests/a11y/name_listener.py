#!/usr/bin/python3
"""Listens on the accessibility bus for a push button's name changes, as a screen reader does.
Usage: name_listener.py NAME. Finds the push button named NAME, prints "ready" once it has
read it, then one line for each object:property-change:accessible-name event from it: "name
TEXT" when the event carries the new name as text, "other TYPE" when it carries anything else.
Ends after two of them (exit 0), or after 20 seconds without them (exit 1)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

name = sys.argv[1]
button = None
seen = []


def on_change(event):
    if button is None or event.source != button:
        return
    data = event.any_data
    if isinstance(data, str):
        seen.append("name " + data)
    else:
        seen.append("other " + type(data).__name__)
    print(seen[-1], flush=True)


def walk(node, depth=0):
    if node is None or depth > 20:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def find():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        for node in walk(desktop.get_child_at_index(i)):
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
                return node
    return None


listener = Atspi.EventListener.new(on_change)
listener.register("object:property-change:accessible-name")
context = GLib.MainContext.default()
deadline = time.monotonic() + 20
while button is None and time.monotonic() < deadline:
    button = find()
    if button is None:
        time.sleep(0.05)
if button is None:
    print("no push button named %s on the bus" % name, flush=True)
    sys.exit(1)
print("ready", flush=True)
while len(seen) < 2 and time.monotonic() < deadline:
    while context.iteration(False):
        pass
    time.sleep(0.02)
sys.exit(0 if len(seen) >= 2 else 1)
