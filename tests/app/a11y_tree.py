#!/usr/bin/python3
"""Reads one program's controls from the accessibility bus, as a screen reader sees them.

  a11y_tree.py tree PID            every node of the program's windows, one JSON object a line:
                                   window, path (child indexes under the window), role, name,
                                   description; the inside of web documents is left out
  a11y_tree.py find PID ROLE=NAME...  waits until each ROLE with NAME is somewhere in the
                                   program's tree (web documents included), then prints the
                                   matches; exit status 1 when one is missing at the deadline
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DEADLINE = 60.0
WEB_DOCUMENTS = {"document web", "document frame"}
MAX_NODES = 5000


def application(pid, deadline):
    while True:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        if time.monotonic() > deadline:
            return None
        time.sleep(0.2)


def text(value):
    return value if value else ""


def walk(node, path, into_documents, out, budget):
    if budget[0] <= 0 or node is None:
        return
    budget[0] -= 1
    try:
        role = node.get_role_name()
        name = text(node.get_name())
        description = text(node.get_description())
        count = node.get_child_count()
    except Exception:
        return
    entry = {"path": path, "role": role, "name": name, "description": description}
    try:
        if "Value" in node.get_interfaces():
            entry["value"] = node.get_current_value()
            entry["maximum"] = node.get_maximum_value()
    except Exception:
        pass
    out.append(entry)
    if role in WEB_DOCUMENTS and not into_documents:
        return
    for i in range(min(count, 500)):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        walk(child, path + [i], into_documents, out, budget)


def tree(pid):
    app = application(pid, time.monotonic() + DEADLINE)
    if app is None:
        print("no application with process id %d on the accessibility bus" % pid, file=sys.stderr)
        return 1
    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        nodes = []
        walk(window, [], False, nodes, [MAX_NODES])
        title = nodes[0]["name"] if nodes else ""
        for node in nodes:
            node["window"] = title
            node["windowIndex"] = i
            print(json.dumps(node, ensure_ascii=False))
    return 0


def find(pid, wanted):
    deadline = time.monotonic() + DEADLINE
    app = application(pid, deadline)
    if app is None:
        print("no application with process id %d on the accessibility bus" % pid, file=sys.stderr)
        return 1
    pairs = [w.split("=", 1) for w in wanted]
    while True:
        nodes = []
        walk(app, [], True, nodes, [MAX_NODES])
        found = {}
        for role, name in pairs:
            for node in nodes:
                if node["role"] == role and node["name"] == name:
                    found[role + "=" + name] = node
                    break
        if len(found) == len(pairs) or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    for key in wanted:
        print(json.dumps({"wanted": key, "found": key in found}, ensure_ascii=False))
    if len(found) != len(pairs):
        for node in nodes:
            print(json.dumps(node, ensure_ascii=False), file=sys.stderr)
        return 1
    return 0


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("tree", "find"):
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[2])
    if sys.argv[1] == "tree":
        return tree(pid)
    return find(pid, sys.argv[3:])


if __name__ == "__main__":
    sys.exit(main())
