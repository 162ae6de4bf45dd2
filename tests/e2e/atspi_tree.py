"""Prints, as JSON, what the accessibility tree (AT-SPI) of one process shows a
screen reader: for each of its windows the window's name, the role, name and
states of every control in it, as [role, name, states] (states: those of
selected, pressed, checked and focused that hold), and its live regions, as
[role, text, politeness].

Usage: atspi_tree.py PID
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The roles a user acts on, and the windows and documents that hold them.
CONTROLS = {
    "push button", "toggle button", "entry", "combo box", "radio button", "check box",
    "menu item", "list box", "option", "slider", "spin button", "link", "page tab", "page tab list",
}
STATES = {
    "selected": Atspi.StateType.SELECTED,
    "pressed": Atspi.StateType.PRESSED,
    "checked": Atspi.StateType.CHECKED,
    "focused": Atspi.StateType.FOCUSED,
}
# A page's tree is large; a bound keeps a faulty one from running for ever.
MOST_NODES = 20000


def states_of(node):
    held = node.get_state_set()
    return [name for name, state in STATES.items() if held.contains(state)]


def text_of(node):
    text = node.get_text_iface()
    if text is None:
        return node.get_name() or ""
    return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))


def walk(node, out, live, seen):
    if node is None or seen[0] >= MOST_NODES:
        return
    seen[0] += 1
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        count = node.get_child_count()
        attributes = node.get_attributes() or {}
        if role in CONTROLS:
            out.append([role, name, states_of(node)])
        # A live region's own node carries its politeness; those inside it
        # carry it as container-live.
        if attributes.get("live"):
            live.append([role, text_of(node), attributes["live"]])
    except gi.repository.GLib.Error:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except gi.repository.GLib.Error:
            continue
        walk(child, out, live, seen)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    windows = []
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is None:
                continue
            controls = []
            live = []
            walk(window, controls, live, [0])
            windows.append({"name": window.get_name() or "", "role": window.get_role_name(),
                            "controls": controls, "live": live})
    json.dump(windows, sys.stdout)


main()
