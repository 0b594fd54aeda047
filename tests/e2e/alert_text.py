#!/usr/bin/python3
"""Prints the text of every open error box (an alert) of the running Qt programs, one line
each, as the accessibility bus sees them; exits 1 when there is none. Reads what the user
reads, without a hook in the program."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


texts = []
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    for node in walk(desktop.get_child_at_index(i)):
        if node.get_role() == Atspi.Role.ALERT:
            texts += [n.get_name() for n in walk(node)
                      if n.get_role() == Atspi.Role.LABEL and n.get_name()]
print("\n".join(texts))
sys.exit(0 if texts else 1)
