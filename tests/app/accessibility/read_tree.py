#!/usr/bin/python3
"""Reads the running app's accessible tree over AT-SPI, as a screen reader would, and checks
the names and roles of the home screen, a card, the entry dialog and the cloud page. Each step
waits for what it needs to appear (the app starts and animates); none sleeps blindly."""

import re
import sys
import time

import pyatspi

LANGUAGE = sys.argv[1] if len(sys.argv) > 1 else "en"
TEXTS = {
    "en": {
        "theme": ["Dark mode", "Light mode"], "cloud": "Cloud Sync", "add": "Add Account",
        "card": r"^GitHub, jane@example\.com, code \d{3} \d{3}, \d+ seconds? left$",
        "card_no_user": r"^example\.org, code \d{4} \d{4}, \d+ seconds? left$",
        "next": r"^Next code \d{3} \d{3}$",
        "fields": ["Service Name", "Username / Email", "Domain", "Secret Key"],
        "advanced": "Advanced", "cancel": "Cancel", "save": "Save",
        "transfer": ["Scan the screen", "Import from file…", "Paste link or QR code",
                     "Save encrypted backup…", "Export as plain text…"],
        "back": "Back", "email": "Email", "password": "Password", "show": "Show password",
        "tabs": ["Login", "Sign Up"],
    },
    "de": {
        "theme": ["Dunkles Design", "Helles Design"], "cloud": "Cloud-Synchronisierung", "add": "Konto hinzufügen",
        "card": r"^GitHub, jane@example\.com, Code \d{3} \d{3}, noch \d+ Sekunden?$",
        "card_no_user": r"^example\.org, Code \d{4} \d{4}, noch \d+ Sekunden?$",
        "next": r"^Nächster Code \d{3} \d{3}$",
        "fields": ["Dienstname", "Benutzername / E-Mail", "Domain", "Geheimer Schlüssel"],
        "advanced": "Erweitert", "cancel": "Abbrechen", "save": "Speichern",
        "transfer": ["Bildschirm scannen", "Aus Datei importieren…", "Link oder QR-Code einfügen",
                     "Verschlüsselte Sicherung speichern…", "Als Klartext exportieren…"],
        "back": "Zurück", "email": "E-Mail", "password": "Passwort", "show": "Passwort anzeigen",
        "tabs": ["Anmelden", "Registrieren"],
    },
}[LANGUAGE]

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # the node went away while being read
        return
    for child in children:
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_all(root, role=None, name=None, pattern=None):
    found = []
    for node in walk(root):
        try:
            if role is not None and node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            if pattern is not None and not re.match(pattern, node.name or ""):
                continue
        except Exception:
            continue
        if showing(node):
            found.append(node)
    return found


def poll(probe, seconds):
    """The probe's first true result within the time, else its last one."""
    deadline = time.monotonic() + seconds
    result = probe()
    while not result and time.monotonic() < deadline:
        time.sleep(0.1)  # polls the bus for the state; the check itself is the condition
        result = probe()
    return result


def wait_for(what, probe, seconds=60):
    """Waits for what the next steps need; without it the run stops."""
    result = poll(probe, seconds)
    if result:
        return result
    check(False, "appeared: " + what)
    dump()
    sys.exit(1)


def expect(what, probe, seconds=30):
    """Checks a condition that may need a few frames to hold (a page sliding in shows its
    controls one by one)."""
    return check(bool(poll(probe, seconds)), what)


def app_root():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name and "kestrim" in app.name.lower():
            return app
    return None


def dump():
    """Prints the app's tree; nodes not showing are marked, as they explain many a failure."""
    for node in walk(app_root()):
        try:
            print("   " if showing(node) else " (hidden)", node.getRoleName(), repr(node.name),
                  repr(node.description))
        except Exception:
            pass


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "activate", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


app = wait_for("the app on the accessibility bus", app_root)
print("app:", app.name)

# The home screen: app bar buttons, the list of cards, the add button.
theme = wait_for("theme button", lambda: [n for n in find_all(app, pyatspi.ROLE_PUSH_BUTTON)
                                          if n.name in TEXTS["theme"]])
check(len(theme) == 1, "theme button named %r" % theme[0].name)
check(len(find_all(app, pyatspi.ROLE_PUSH_BUTTON, TEXTS["cloud"])) == 1,
      "cloud button named %r" % TEXTS["cloud"])
add = find_all(app, pyatspi.ROLE_PUSH_BUTTON, TEXTS["add"])
check(len(add) == 1, "add button named %r" % TEXTS["add"])
check(len(find_all(app, pyatspi.ROLE_LIST)) >= 1, "the cards are in a list")
cards = wait_for("a card", lambda: find_all(app, pyatspi.ROLE_LIST_ITEM, pattern=TEXTS["card"]))
check(len(cards) == 1, "card reads as one item: %r" % cards[0].name)
check(re.match(TEXTS["next"], cards[0].description or "") is not None,
      "the next code on request: %r" % cards[0].description)
check(len(find_all(app, pyatspi.ROLE_LIST_ITEM, pattern=TEXTS["card_no_user"])) == 1,
      "card without a user reads without it")
# The keyboard, before anything has the focus: ↓ goes to the first card. A click on the app
# bar's title (which takes no focus) gives the window the keyboard, as no window manager runs.
def focused(node):
    try:
        return node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return False


frame = wait_for("the window", lambda: find_all(app, pyatspi.ROLE_FRAME))[0]
x, y = frame.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(x + 60, y + 25, pyatspi.MOUSE_B1C)
check(not any(focused(n) for n in find_all(app)), "nothing has the focus at start")
pyatspi.Registry.generateKeyboardEvent(0xFF54, None, pyatspi.KEY_SYM)  # XK_Down
expect("↓ with nothing focused goes to the first card", lambda: focused(cards[0]))

# Buttons named by their icon (an English word in any language) would be read out as such.
unnamed = [n for n in find_all(app, pyatspi.ROLE_PUSH_BUTTON) if not n.name or "_" in n.name]
check(not unnamed, "every button has a name: %r" % [n.name for n in unnamed])

# Pressing a button through its accessible action does what a click does, once.
other = [n for n in TEXTS["theme"] if n != theme[0].name][0]
press(theme[0])
flipped = wait_for("the theme button renamed", lambda: find_all(app, pyatspi.ROLE_PUSH_BUTTON, other))
check(len(flipped) == 1, "pressing the theme button switched the theme once: now %r" % other)

# The entry dialog.
press(add[0])
for label in TEXTS["fields"]:
    wait_for("field " + label, lambda: find_all(app, pyatspi.ROLE_TEXT, label))
    check(True, "entry dialog field %r" % label)
for name in (TEXTS["advanced"], TEXTS["cancel"], TEXTS["save"]):
    expect("entry dialog button %r" % name, lambda: find_all(app, None, name))
# Bringing accounts in and taking them out start from the same sheet.
for name in TEXTS["transfer"]:
    expect("add sheet button %r" % name,
           lambda: len(find_all(app, pyatspi.ROLE_PUSH_BUTTON, name)) == 1)
press(find_all(app, pyatspi.ROLE_PUSH_BUTTON, TEXTS["cancel"])[0])
wait_for("the dialog closed", lambda: not find_all(app, pyatspi.ROLE_TEXT, TEXTS["fields"][0]))

# The cloud page.
press(find_all(app, pyatspi.ROLE_PUSH_BUTTON, TEXTS["cloud"])[0])
wait_for("the cloud page", lambda: find_all(app, pyatspi.ROLE_PUSH_BUTTON, TEXTS["back"]))
check(True, "cloud page back button named %r" % TEXTS["back"])


def anywhere(role=None, name=None):
    """Nodes in the tree, shown or not: what a screen reader could still walk to."""
    found = []
    for node in walk(app):
        try:
            if (role is None or node.getRole() == role) and (name is None or node.name == name):
                found.append(node)
        except Exception:
            continue
    return found


# What the page covers is out of the tree, not only hidden: no card, no code, no add button.
expect("no card behind the cloud page", lambda: not anywhere(pyatspi.ROLE_LIST_ITEM))
expect("no add button behind the cloud page",
       lambda: not anywhere(pyatspi.ROLE_PUSH_BUTTON, TEXTS["add"]))
# Qt 6.4 gives controls their own role when accessibility starts: the tabs read as buttons.
for tab in TEXTS["tabs"]:
    expect("cloud page tab %r" % tab, lambda: find_all(app, None, tab))
expect("e-mail field", lambda: find_all(app, pyatspi.ROLE_TEXT, TEXTS["email"]))
# A masked field is a password text, whose content is never read out, named by its label.
expect("password field, masked, named %r" % TEXTS["password"],
       lambda: find_all(app, pyatspi.ROLE_PASSWORD_TEXT, TEXTS["password"]))
expect("show-password button named %r" % TEXTS["show"],
       lambda: find_all(app, pyatspi.ROLE_PUSH_BUTTON, TEXTS["show"]))

if failures:
    dump()
    sys.exit(1)
print("all names read as expected")
