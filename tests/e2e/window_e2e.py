#!/usr/bin/python3
"""The window driven as a person at the keyboard would, in a private desktop session: shown
with Ctrl+Alt+V over another application, typed into, Down and Enter to paste the entry back
into that application; Escape; Delete; the row menu's "排除此应用"; changes made through
assistive technology; the empty-list texts; Qt's own context menus in Chinese.

Usage: window_e2e.py PROGRAM HISTORY_DUMP CLIPBOARD_OWNER PASTE_TARGET
"""
import json
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e  # noqa: E402  (the shared AT-SPI and X helpers)
from app_e2e import (Failure, active_window, entry_count, find, frame, list_items,  # noqa: E402
                     main_window, popups, press, run, viewable, wait_for)

SEARCH = "搜索文字或来源应用"


def focused(node):
    return node is not None and node.getState().contains(pyatspi.STATE_FOCUSED)


def search_field():
    return find(frame(), "text", SEARCH)


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def act(node, name):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == name:
            action.doAction(i)
            return
    raise Failure("no action %r on %s" % (name, node.name))


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def label_shown(text):
    """Whether the list says this text over its empty rows (its accessible description)."""
    history = find(frame(), "list", "历史列表")
    return history is not None and history.description == text


def open_menu(x, y):
    """Right-clicks at a desktop point; answers the menu that opens and its titles."""
    del popups[:]
    run("xdotool", "mousemove", str(x), str(y))
    # The first press after the pointer arrives may be taken as its move: retry a few times.
    for attempt in range(4):
        run("xdotool", "click", "3")
        try:
            wait_for("a context menu", lambda: len(popups) > 0, 1.5)
            break
        except Failure:
            if attempt == 3:
                raise
    menu = popups[-1]
    return menu, [item.name if item.getRoleName() != "separator" else "" for item in menu]


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def check(session, paste_target):
    session.start()
    wait_for("the accessible window", frame, 20)
    # The empty list tells the truth about recording.
    wait_for("the paused empty text", lambda: label_shown("还没有历史记录\n点击右上角「开始记录」"), 5)
    press(find(frame(), "push button", "开始记录"))
    wait_for("the recording empty text",
             lambda: label_shown("还没有历史记录\n正在记录，复制的文字和图片会出现在这里"), 5)

    # The application the user comes from and pastes into.
    target = subprocess.Popen([paste_target], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True,
                              env={k: v for k, v in os.environ.items()
                                   if not k.startswith("QT_LINUX_ACCESSIBILITY")})
    session.children.append(target)
    while True:
        line = target.stdout.readline()
        if not line:
            raise Failure("the paste target ended early")
        if line.strip() == "ready":
            break
    target_window = wait_for("the paste target's window", lambda: run(
        "xdotool", "search", "--onlyvisible", "--name", "^e2e paste target$").stdout.split(), 10)
    target_id = int(target_window[0])
    session.bring_to_front(target_id)
    for text in ("alpha e2e first", "beta e2e second"):
        app_e2e.copy_text(text)
        wait_for("the copy " + text, lambda: any(text in n for n in list_items()), 10)

    # Ctrl+Alt+V: the search field has the focus, typing narrows, Down selects the first (and
    # only) row, Enter puts it on the clipboard and returns to the application, which pastes.
    run("xdotool", "key", "ctrl+alt+v")
    wait_for("the window in front", lambda: main_window() and active_window() == main_window(), 5)
    wait_for("the search field focused", lambda: focused(search_field()), 5)
    run("xdotool", "type", "--delay", "20", "beta")
    wait_for("the list narrowed", lambda: len(list_items()) == 1, 5)
    key("Down")
    key("Return")
    wait_for("the remembered application back in front", lambda: active_window() == target_id, 5)
    wait_for("the entry on the clipboard", lambda: app_e2e.clipboard_text() == "beta e2e second", 5)
    key("ctrl+v")
    deadline = time.monotonic() + 5
    while True:
        line = target.stdout.readline()
        if line.strip() == "text beta e2e second":
            break
        if not line or time.monotonic() > deadline:
            raise Failure("the paste target did not receive the entry: %r" % line)

    # Shown again, the search text is selected; Escape clears it, a second Escape hides.
    run("xdotool", "key", "ctrl+alt+v")
    wait_for("the window in front again", lambda: main_window() and active_window() == main_window(), 5)
    window = main_window()
    selection = search_field().queryText().getSelection(0)
    if (selection[0], selection[1]) != (0, 4):
        raise Failure("the search text is not selected on show: %r" % (selection,))
    # Typing replaces the selected search at once.
    run("xdotool", "type", "--delay", "20", "alp")
    wait_for("the new search", lambda: text_of(search_field()) == "alp", 5)
    wait_for("the list narrowed again", lambda: len(list_items()) == 1 and "alpha" in list_items()[0], 5)
    key("Escape")
    wait_for("the search cleared", lambda: text_of(search_field()) == "" and len(list_items()) == 2, 5)
    key("Escape")
    wait_for("the window hidden by Escape", lambda: not viewable(window), 5)

    # Delete removes the selected row.
    run("xdotool", "key", "ctrl+alt+v")
    wait_for("the window back", lambda: viewable(window) and active_window() == window, 5)
    key("Down")
    key("Delete")
    wait_for("the entry deleted", lambda: entry_count() == 1, 5)
    if "alpha e2e first" not in list_items()[0]:
        raise Failure("Delete removed the wrong entry: %r" % list_items())

    # Assistive technology sets the text and toggles the box: the list follows both.
    search_field().queryEditableText().setTextContents("no such entry")
    wait_for("the no-match text", lambda: label_shown("没有匹配的记录"), 5)
    search_field().queryEditableText().setTextContents("")
    wait_for("the list back", lambda: len(list_items()) == 1, 5)
    act(find(frame(), "check box", "只看收藏"), "toggle")
    wait_for("the no-favourites text", lambda: label_shown("还没有收藏的记录"), 5)
    act(find(frame(), "check box", "只看收藏"), "toggle")
    wait_for("the list back after the box", lambda: len(list_items()) == 1, 5)

    # The row menu: "排除此应用" excludes the entry's source, and its next copy is not kept.
    row = find(frame(), "list", "历史列表").getChildAtIndex(0)
    menu, titles = open_menu(*centre(row))
    if titles != ["复制", "复制并返回", "收藏", "删除", "", "排除此应用"]:
        raise Failure("the row menu is %r" % titles)
    press(find(menu, "menu item", "排除此应用"))
    settings = os.path.join(os.environ["XDG_DATA_HOME"], "Pocketwell", "settings.json")

    def excluded():
        with open(settings, encoding="utf-8") as f:
            return json.load(f)["excludedBundles"]
    source = wait_for("the settings file naming the application", lambda: [
        b for b in excluded() if "paste" in b.lower()], 5)
    wait_for("the status line", lambda: find(frame(), "label", "已排除此应用：" + source[0]), 5)
    session.bring_to_front(target_id)
    app_e2e.copy_text("gamma e2e from an excluded application")
    time.sleep(1.0)  # longer than a poll interval, so the program looks at the copy
    if entry_count() != 1 or any("gamma" in n for n in list_items()):
        raise Failure("a copy from the excluded application was recorded: %r" % list_items())

    # Qt's own context menu of the search field speaks Chinese.
    _, titles = open_menu(*centre(search_field()))
    if not any(t.startswith("全选") for t in titles) or any("Select All" in t for t in titles):
        raise Failure("the search field's menu is %r" % titles)
    key("Escape")



def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 64
    paste_target = sys.argv.pop()
    return app_e2e.run_session(__doc__, lambda s: check(s, paste_target),
                               "window end-to-end: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
