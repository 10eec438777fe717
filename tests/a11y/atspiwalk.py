#!/usr/bin/python3
"""The accessible tree of one program as a screen reader meets it, over AT-SPI.

Reads one request a line from standard input and writes one JSON answer a line
to standard output:

  {"op": "windows", "pid": N}
      the program's top-level windows that are showing, each with every
      showing node below it: role, name, description, states, action names,
      value (minimum, current, maximum) and text where the node has them
  {"op": "press", "pid": N, "role": 16, "button": "OK"}
      does the press action of the showing push button of that name in the
      showing window of that role (the last such window, the one on top)

A role is given by its AT-SPI role id, the number AtspiRole gives it (16 for a
dialog, 43 for a push button): the numbers are part of AT-SPI's protocol and
stay from release to release, where the names do not (the role name "push
button" became "button", ATSPI_ROLE_PUSH_BUTTON became ATSPI_ROLE_BUTTON).
"roleName" gives the name as well, for messages.

Every answer is {"ok": true, ...} or {"ok": false, "error": "..."}. The
session bus comes from DBUS_SESSION_BUS_ADDRESS; AT-SPI asks it for the
accessibility bus.
"""

import json
import sys

import pyatspi
from gi.repository import Atspi

# A call the program does not answer within this time fails instead of
# holding the test (D-Bus' own default is 25 seconds).
CALL_TIMEOUT_MS = 5000
MAX_DEPTH = 24
MAX_NODES = 400


def uncached(accessible):
    """The accessible, set to ask its program each time: this helper runs no
    main loop, so the change events that keep AT-SPI's cache current never
    reach it, and a cached name, state or child list may be stale."""
    accessible.set_cache_mask(Atspi.Cache.NONE)
    accessible.clear_cache()
    return accessible


def find_application(pid):
    desktop = uncached(pyatspi.Registry.getDesktop(0))
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.get_process_id() == pid:
            return uncached(app)
    return None


def not_listed(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    listed = []
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None:
            listed.append("%s (%d)" % (app.name, app.get_process_id()))
    return {"ok": False, "error": "no accessible application with process id %d; listed: %s"
            % (pid, ", ".join(listed) or "none")}


def states_of(node):
    state_set = node.getState()
    return sorted(pyatspi.stateToString(state).lower() for state in state_set.getStates())


def is_showing(node):
    state_set = node.getState()
    return state_set.contains(pyatspi.STATE_SHOWING) and not state_set.contains(pyatspi.STATE_DEFUNCT)


def actions_of(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(index) for index in range(action.nActions)]


def value_of(node):
    try:
        value = node.queryValue()
    except NotImplementedError:
        return None
    return [value.minimumValue, value.currentValue, value.maximumValue]


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def role_of(node):
    """The node's AT-SPI role id."""
    return int(node.getRole())


def describe(node, path):
    return {
        "path": path,
        "role": role_of(node),
        "roleName": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "states": states_of(node),
        "actions": actions_of(node),
        "value": value_of(node),
        "text": text_of(node),
    }


def showing_nodes(window):
    """Every showing node below the window, depth first, bounded in depth and count."""
    found = []
    stack = [(window, [])]
    while stack and len(found) < MAX_NODES:
        node, path = stack.pop()
        children = []
        for index in range(min(node.childCount, MAX_NODES)):
            child = node.getChildAtIndex(index)
            if child is not None and is_showing(child):
                children.append((child, path + [index]))
        for child, child_path in children:
            found.append(describe(child, child_path))
        if len(path) < MAX_DEPTH:
            stack.extend(reversed(children))
    return found


def showing_windows(app):
    windows = []
    for index in range(app.childCount):
        window = app.getChildAtIndex(index)
        if window is not None and is_showing(window):
            windows.append(window)
    return windows


def windows(request):
    app = find_application(request["pid"])
    if app is None:
        return not_listed(request["pid"])
    answer = []
    for window in showing_windows(app):
        entry = describe(window, [])
        entry["nodes"] = showing_nodes(window)
        answer.append(entry)
    return {"ok": True, "windows": answer}


def press(request):
    app = find_application(request["pid"])
    if app is None:
        return not_listed(request["pid"])
    for window in reversed(showing_windows(app)):
        if role_of(window) != int(request["role"]):
            continue
        stack = [(window, 0)]
        while stack:
            node, depth = stack.pop()
            for index in range(min(node.childCount, MAX_NODES)):
                child = node.getChildAtIndex(index)
                if child is None or not is_showing(child):
                    continue
                if child.getRole() == pyatspi.ROLE_PUSH_BUTTON and child.name == request["button"]:
                    names = actions_of(child)
                    for wanted in ("Press", "press", "click"):
                        if wanted in names:
                            done = child.queryAction().doAction(names.index(wanted))
                            return {"ok": bool(done), "error": "" if done else "the action was refused"}
                    return {"ok": False, "error": "the button has no press action: %s" % names}
                if depth < MAX_DEPTH:
                    stack.append((child, depth + 1))
    return {"ok": False, "error": "no showing %s holds a button %r" % (request["role"], request["button"])}


OPERATIONS = {"windows": windows, "press": press}


def main():
    Atspi.set_timeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
            answer = OPERATIONS[request["op"]](request)
        except Exception as error:  # any failure is an answer, never the end of the helper
            answer = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
