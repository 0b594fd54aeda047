#!/usr/bin/python3
"""Listens on the accessibility bus for a lamp's state changes, as a screen reader does.
Finds the check box named CTS (the lamp the test shows), prints "ready <checked>" once it has
read it, then one line "checked <0|1>" for each state-changed:checked event from it, and ends
after two of them (exit 0), or after 20 seconds without them (exit 1)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

seen = []


def on_change(event):
    if event.source is not None and event.source.get_name() == "CTS":
        seen.append(event.detail1)
        print("checked %d" % event.detail1, flush=True)


def walk(node, depth=0):
    if node is None or depth > 20:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def lamp():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        for node in walk(desktop.get_child_at_index(i)):
            if node.get_role() == Atspi.Role.CHECK_BOX and node.get_name() == "CTS":
                return node
    return None


listener = Atspi.EventListener.new(on_change)
listener.register("object:state-changed:checked")
context = GLib.MainContext.default()
deadline = time.monotonic() + 20
found = None
while found is None and time.monotonic() < deadline:
    found = lamp()
    if found is None:
        time.sleep(0.05)
if found is None:
    print("no lamp named CTS on the bus", flush=True)
    sys.exit(1)
# Reading the lamp went through the program after the registry told it of the listener.
print("ready %d" % found.get_state_set().contains(Atspi.StateType.CHECKED), flush=True)
while len(seen) < 2 and time.monotonic() < deadline:
    while context.iteration(False):
        pass
    time.sleep(0.02)
sys.exit(0 if len(seen) >= 2 else 1)
