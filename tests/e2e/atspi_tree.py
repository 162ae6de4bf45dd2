"""Prints, as JSON, what the accessibility tree (AT-SPI) of one process shows a
screen reader: for each of its windows the window's name and the role and
name of every control in it, as [role, name] pairs.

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
    "menu item", "list box", "option", "slider", "spin button", "link",
}
# A page's tree is large; a bound keeps a faulty one from running for ever.
MOST_NODES = 20000


def walk(node, out, seen):
    if node is None or seen[0] >= MOST_NODES:
        return
    seen[0] += 1
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    if role in CONTROLS:
        out.append([role, name])
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except gi.repository.GLib.Error:
            continue
        walk(child, out, seen)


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
            walk(window, controls, [0])
            windows.append({"name": window.get_name() or "", "role": window.get_role_name(), "controls": controls})
    json.dump(windows, sys.stdout)


main()
