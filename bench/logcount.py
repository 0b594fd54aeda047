#!/usr/bin/python3
"""The witness of the receive benchmark: the receive log of a running Tolvane, read on the
accessibility bus as a screen reader reads it.
Usage: logcount.py PID. Finds the log of process PID and prints "ready". Then, for each count
read from standard input, asks the log's character count until it has reached it (every 2 ms
near the end, less often before) and prints the moment it had (CLOCK_MONOTONIC, seconds), the
count, and the hex of the text's last characters (up to 160), for a comparison with what was
sent."""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The older calls are the ones Qt 6.4 answers; their deprecation notes are noise here.
warnings.simplefilter("ignore", DeprecationWarning)

TAIL = 160


def find_log(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            try:
                if node.get_role() == Atspi.Role.TEXT and node.get_name() == "Receive log":
                    return node
                stack.extend(node.get_child_at_index(j) for j in range(node.get_child_count()))
            except GLib.Error:
                pass
    return None


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + 30
    log = None
    while log is None:
        if time.monotonic() > deadline:
            print("no receive log on the bus", file=sys.stderr)
            return 1
        log = find_log(pid)
        if log is None:
            time.sleep(0.05)
    print("ready", flush=True)
    for line in sys.stdin:
        want = int(line)
        # Each look is a call the window's main thread answers: the witness looks seldom while
        # the end is far, judged by the rate so far, and every 2 ms near it.
        began, first = time.monotonic(), Atspi.Text.get_character_count(log)
        count = first
        while count < want:
            now = time.monotonic()
            rate = (count - first) / (now - began) if now > began and count > first else 0
            wait = (want - count) / rate / 2 if rate > 0 else 0.002
            time.sleep(min(max(wait, 0.002), 0.05))
            count = Atspi.Text.get_character_count(log)
        at = time.monotonic()
        tail = Atspi.Text.get_text(log, max(0, count - TAIL), count)
        print("%.6f %d %s" % (at, count, tail.encode("utf-8").hex()), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
