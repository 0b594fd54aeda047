#!/usr/bin/python3
"""Reads and drives the running Tolvane only through the accessibility bus, as a screen reader
does: every control of the main window and the setup dialog by name and role, the lamps'
states, the receive log's text (the whole of it, a line at an offset, caret and selection), a
text-inserted event for each piece the card sends, Relay 2 pressed through its action, Enter
as the key of Send's press action, each line of the log one line tall.
Usage: screenreader.py CARD_OUTPUT (the simulated card's output, where it reports relays)."""
import sys
import warnings
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The older calls are the ones Qt 6.4 answers; their deprecation notes are noise here.
warnings.simplefilter("ignore", DeprecationWarning)

card_output = sys.argv[1]
failures = []
S = Atspi.StateType
R = Atspi.Role


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def wait_until(done, seconds=20):
    """Runs the bus's events until done() holds."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while not done():
        if time.monotonic() > deadline:
            return False
        while context.iteration(False):
            pass
        time.sleep(0.02)
    return True


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == "Marrowby":
            return app
    return None


def top_level(role, name):
    app = application()
    if app is None:
        return None
    for i in range(app.get_child_count()):
        try:
            node = app.get_child_at_index(i)
            if node is not None and node.get_role() == role and node.get_name() == name:
                return node
        except GLib.GError:
            pass  # a window that closed while it was read
    return None


def find(root, role, name):
    for node in walk(root):
        if node.get_role() == role and node.get_name() == name:
            return node
    return None


def tree(root):
    """The nodes under root, one a line, for a failure's report."""
    lines = []

    def add(node, depth):
        lines.append("  " * depth + "%s %r" % (node.get_role_name(), node.get_name()))
        for i in range(node.get_child_count()):
            add(node.get_child_at_index(i), depth + 1)
    add(root, 0)
    return "\n".join(lines)


def states(node):
    return node.get_state_set()


def press(node):
    names = [Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node))]
    if not check("Press" in names, "%s has a Press action (has %s)" % (node.get_name(), names)):
        return
    Atspi.Action.do_action(node, names.index("Press"))


def log_text(log):
    return Atspi.Text.get_text(log, 0, -1)


def card_says(text):
    with open(card_output, encoding="utf-8", errors="replace") as f:
        return text in f.read()


# Listening from the start: the program learns of a listener from the registry, and only
# then sends the events.
inserted = []
log = None


def on_insert(event):
    if log is not None and event.source == log:
        inserted.append((event.detail1, event.detail2, event.any_data))


listener = Atspi.EventListener.new(on_insert)
listener.register("object:text-changed:insert")

# ---- The main window: a frame, every control named, with the role a reader expects --------

frame = None
wait_until(lambda: top_level(R.FRAME, "Tolvane") is not None)
frame = top_level(R.FRAME, "Tolvane")
if not check(frame is not None, "the main window is a frame named Tolvane"):
    sys.exit(1)

expected = [(R.PUSH_BUTTON, n) for n in (
    "Relay 1", "Relay 2", "Relay 3", "Relay 4", "Close", "Settings", "Send", "Store", "Load",
    "All Off", "All On")]
expected += [(R.TEXT, "Receive log"), (R.TEXT, "Text to send"), (R.CHECK_BOX, "Send new line"),
             (R.PANEL, "Line signals")]
lamps = ["CTS", "DSR", "RLSD", "Ring", "Tx", "Rx"]
expected += [(R.CHECK_BOX, n) for n in lamps] + [(R.LABEL, n) for n in lamps]
for role, name in expected:
    check(find(frame, role, name) is not None, "a %s named %r" % (role.value_nick, name))
for node in walk(frame):
    if node.get_role() in (R.PUSH_BUTTON, R.TEXT, R.CHECK_BOX, R.LABEL, R.PANEL):
        check(node.get_name() != "", "a %s without a name" % node.get_role_name())

for name in lamps:
    lamp = find(frame, R.CHECK_BOX, name)
    if lamp is not None:
        check(not states(lamp).contains(S.CHECKED), "lamp %s reads dark" % name)
        check(not states(lamp).contains(S.FOCUSABLE), "lamp %s takes no focus" % name)
        check(Atspi.Action.get_n_actions(lamp) == 0, "lamp %s cannot be toggled" % name)
check(states(find(frame, R.CHECK_BOX, "Send new line")).contains(S.CHECKED),
      "Send new line reads checked")

# Enter clicks Send, the default button: the key of its press action, none of its focus action.
send = find(frame, R.PUSH_BUTTON, "Send")
if send is not None:
    keys = {Atspi.Action.get_action_name(send, i): Atspi.Action.get_key_binding(send, i)
            for i in range(Atspi.Action.get_n_actions(send))}
    check(keys.get("Press") == "Enter" and keys.get("SetFocus", "") == "",
          "Enter is the key of Send's press action: %r" % keys)

log = find(frame, R.TEXT, "Receive log")
edit = find(frame, R.TEXT, "Text to send")
if not check(log is not None and edit is not None, "the log and the edit box are there"):
    sys.exit(1)
log_states = states(log)
check(log_states.contains(S.MULTI_LINE), "the log is multi-line")
check(not log_states.contains(S.EDITABLE), "the log is not editable")
check(states(edit).contains(S.EDITABLE), "the edit box is editable")

# ---- Relay 2 and All Off through their actions: frames on the line, two lines in the log ---

first = "OK C 02 relays 0100\r\n"
second = "OK C 00 relays 0000\r\n"
press(find(frame, R.PUSH_BUTTON, "Relay 2"))
check(wait_until(lambda: card_says("2=on")), "Relay 2's action put 43 02 on the line")
check(wait_until(lambda: log_text(log) == first), "the log reads %r: %r" % (first, log_text(log)))
press(find(frame, R.PUSH_BUTTON, "All Off"))
both = first + second
check(wait_until(lambda: log_text(log) == both), "the log reads both lines: %r" % log_text(log))

check(wait_until(lambda: "".join(text for _, _, text in inserted) == both),
      "text-inserted events carry the first two lines: %r" % inserted)
check(Atspi.Text.get_character_count(log) == len(both), "the log counts %d characters" % len(both))
check(Atspi.Text.get_text(log, 3, 7) == "C 02", "the text in a range")
# Qt 6.4 answers the older boundary calls (GetTextAtOffset and its neighbours).
for offset, line, start in ((0, first, 0), (5, first, 0), (len(first) + 4, second, len(first))):
    got = Atspi.Text.get_text_at_offset(log, offset, Atspi.TextBoundaryType.LINE_START)
    check((got.content, got.start_offset, got.end_offset) == (line, start, start + len(line)),
          "the line at %d: %r at %d..%d" % (offset, got.content, got.start_offset, got.end_offset))
# Each line's extents are one line tall, as its characters are (a reader's flat review
# lays the lines out by them); the screen's and the window's alike.
for coords in (Atspi.CoordType.SCREEN, Atspi.CoordType.WINDOW):
    for start, line in ((0, first), (len(first), second)):
        box = Atspi.Text.get_range_extents(log, start, start + len(line), coords)
        char = Atspi.Text.get_character_extents(log, start, coords)
        check((box.y, box.height) == (char.y, char.height) and box.height > 0,
              "the line at %d is one line tall: %d+%d, its first character %d+%d" %
              (start, box.y, box.height, char.y, char.height))
got = Atspi.Text.get_text_after_offset(log, 5, Atspi.TextBoundaryType.LINE_START)
check(got.content == second, "the line after the first: %r" % got.content)
got = Atspi.Text.get_text_at_offset(log, 3, Atspi.TextBoundaryType.WORD_START)
check((got.content, got.start_offset) == ("C ", 3), "the word at 3: %r" % got.content)

# Caret and selection as the log holds them, and set from the bus.
check(Atspi.Text.get_caret_offset(log) == 0, "the caret is where the log keeps it, at 0")
check(Atspi.Text.get_n_selections(log) == 0, "nothing is selected")
Atspi.Text.add_selection(log, 3, 7)
selection = Atspi.Text.get_selection(log, 0)
check((selection.start_offset, selection.end_offset) == (3, 7),
      "the selection set from the bus: %d..%d" % (selection.start_offset, selection.end_offset))
check(Atspi.Text.get_caret_offset(log) == 7, "the caret at the selection's end")

# ---- A third line, sent from the edit box: announced as inserted text ----------------------

inserted.clear()
Atspi.EditableText.set_text_contents(edit, "third")
check(Atspi.Text.get_text(edit, 0, -1) == "third", "the edit box holds the text set from the bus")
press(find(frame, R.PUSH_BUTTON, "Send"))
third = "ECHO third\r\n"
wait_until(lambda: "".join(text for _, _, text in inserted) == third)
check("".join(text for _, _, text in inserted) == third,
      "text-inserted events carry the third line: %r" % inserted)
position = len(both)
for offset, length, text in inserted:
    check(offset == position and length == len(text), "an insert at %d of %d" % (offset, length))
    position += len(text)
check(log_text(log) == both + third, "the log reads all three lines")

# ---- The setup dialog: a dialog with its lists and buttons named --------------------------

press(find(frame, R.PUSH_BUTTON, "Settings"))
wait_until(lambda: top_level(R.DIALOG, "Setup") is not None)
dialog = top_level(R.DIALOG, "Setup")
if check(dialog is not None, "the setup dialog is a dialog named Setup"):
    # On this bus a combo box's name is its value; the label beside it names it through a
    # labelled-by relation, which is what a reader announces.
    labelled = {}
    for node in walk(dialog):
        if node.get_role() == R.COMBO_BOX:
            for relation in node.get_relation_set():
                if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
                    labelled[relation.get_target(0).get_name()] = node.get_name()
    for name, value in (("Port", "COM3"), ("Baud rate", "9600"), ("Data bits", "8"),
                        ("Stop bits", "1"), ("Parity", "None"), ("Flow control", "None")):
        check(labelled.get(name, "").upper() == value.upper(),
              "a combo box labelled %r showing %r: %r" % (name, value, labelled.get(name)))
    if failures:
        print(tree(dialog))
    check(find(dialog, R.PANEL, " Settings ") is not None or
          find(dialog, R.PANEL, "Settings") is not None, "the settings group is a panel")
    for name in ("OK", "Cancel"):
        check(find(dialog, R.PUSH_BUTTON, name) is not None, "a push button named %r" % name)
    for node in walk(dialog):
        if node.get_role() in (R.PUSH_BUTTON, R.COMBO_BOX, R.LABEL, R.PANEL):
            check(node.get_name() != "", "a %s without a name in the dialog" % node.get_role_name())
    press(find(dialog, R.PUSH_BUTTON, "Cancel"))
    check(wait_until(lambda: top_level(R.DIALOG, "Setup") is None), "Cancel closes the dialog")

listener.deregister("object:text-changed:insert")
sys.exit(1 if failures else 0)
