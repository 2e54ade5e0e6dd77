#!/usr/bin/python3
"""Takes the README's screenshots of the built program.

The program runs as in the end-to-end journeys: its own X server, session bus and fresh
HOME (with a made-up API key), talking to the loopback chat-completions server. Each picture
is cropped to one window of the program.

    /usr/bin/python3 scripts/take-screenshots.py --build-dir build [--out docs/screenshots]

Use Debian's /usr/bin/python3 (it has gi and the accessibility bindings). The emoji in the
status bar need fonts-noto-color-emoji.
"""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # leave no __pycache__ in tests/e2e
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from fake_openai import Stream  # noqa: E402
from harness import Journey, extents, find_all, name, press, wait_until  # noqa: E402
from journeys import place_window, wait_idle  # noqa: E402

KEY = "sk-screenshots-not-a-real-key"
QUESTION = "Why is the sky blue?"
ANSWER = ["Air scatters the blue part", " of sunlight far more than the red,",
          " so blue reaches your eyes from all over the sky."]
FOLLOWUPS = ["Why are sunsets red and orange?", "Why isn't the sky violet?",
             "What colour is the sky on Mars?"]
# Clicking the first suggestion asks it; this answer and these follow-ups come back.
SECOND_ANSWER = ["At sunset the light crosses much more air", " on its way to you.",
                 " Most of the blue is scattered out along the way,",
                 " and the reds and oranges that remain colour the sky and the clouds."]
SECOND_FOLLOWUPS = ["Why are some sunsets more vivid?", "What makes the green flash?",
                    "Why is the moon red in an eclipse?"]
# An answer in Markdown, for the picture of a formatted answer; the pieces cut its marks.
MARKDOWN_QUESTION = "How do I read a file line by line?"
MARKDOWN_ANSWER = ["## Reading a file line ", "by line\n\nThree steps:\n\n1. Open the file with **`op",
                   "en()`**.\n2. Loop over it: each pass gives *one line*.\n3. Strip the line bre",
                   "ak.\n\n```python\nwith open(\"notes.txt\") as f:\n    for line in f:\n",
                   "        print(line.rstrip())\n```\n\nSee the [tutorial](https://example.org/files) ",
                   "for more."]
MARKDOWN_SHOWN = ("Reading a file line by line\n\nThree steps:\n\n1. Open the file with open().\n"
                  "2. Loop over it: each pass gives one line.\n3. Strip the line break.\n\n"
                  "with open(\"notes.txt\") as f:\n    for line in f:\n        print(line.rstrip())"
                  "\n\nSee the tutorial for more.")
WIDE = (900, 700)
PLACE = (100, 100)  # where the main window goes, at its default size

GRAB = (
    "import sys, gi\n"
    "gi.require_version('Gdk', '3.0')\n"
    "from gi.repository import Gdk\n"
    "x, y, w, h = map(int, sys.argv[2:6])\n"
    "root = Gdk.get_default_root_window()\n"
    "if x < 0 or y < 0 or x + w > root.get_width() or y + h > root.get_height():\n"
    "    sys.exit('%dx%d at %d,%d runs off the %dx%d screen' %\n"
    "             (w, h, x, y, root.get_width(), root.get_height()))\n"
    "shot = Gdk.pixbuf_get_from_window(root, x, y, w, h)\n"
    "shot.savev(sys.argv[1], 'png', [], [])\n")


def grab(journey, acc, path):
    """Saves the window `acc` as it is on screen. Waits until two grabs in a row agree, so a
    redraw still under way does not end up in the picture. The screen holds only what is on
    it: a window that runs off its edge would come out with a black strip, so that fails."""
    x, y, w, h = extents(acc)
    env = dict(os.environ, DISPLAY=journey.display)
    previous = None
    for _ in range(20):
        done = subprocess.run(["/usr/bin/python3", "-c", GRAB, path, str(x), str(y), str(w),
                               str(h)], env=env, timeout=30, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("cannot take %s: %s" % (path, done.stderr.strip()))
        with open(path, "rb") as f:
            current = f.read()
        if current == previous:
            break
        previous = current
        time.sleep(0.3)
    print("%s (%dx%d)" % (path, w, h))


def suggestions(journey, expected):
    return [name(label) for label in find_all(journey.window(), "label")
            if name(label) in expected]


def streams(answer, followups):
    return [Stream(answer, delay=0.05),
            Stream([line + "\n" for line in followups[:-1]] + [followups[-1]])]


def settle(journey, expected):
    wait_until("the follow-ups as suggestions",
               lambda: suggestions(journey, expected) == expected)
    wait_idle(journey)
    # The pointer goes off the window, so no suggestion is shown hovered.
    journey.xdotool("mousemove", "--sync", 1270, 1010)


def settled_widget(journey, root, role_name, title):
    """The widget once its place on screen has stopped changing (after a resize the
    accessibility tree reports the old place for a moment)."""
    places = []

    def probe():
        widget = journey.wait_for(title, root, role_name, title)
        places.append(extents(widget))
        return widget if places[-3:] == [places[-1]] * 3 else None
    return wait_until("%r to stay in place" % title, probe)


def take(build_dir, out):
    os.makedirs(out, exist_ok=True)
    with Journey("screenshots", build_dir) as j:
        server = j.serve()
        # A chosen model, so the settings dialog shows one in its drop-down.
        j.home.write_settings({"OpenAiApiKey": KEY, "OpenAiModel": "GPT-4"})
        server.script(*streams(ANSWER, FOLLOWUPS), *streams(SECOND_ANSWER, SECOND_FOLLOWUPS),
                      Stream(MARKDOWN_ANSWER, delay=0.05))
        j.start()
        j.wait_ready()
        frame = j.window()
        # The inspect window opens to the right of the main window and is wider than its
        # default size (its four tabs need the room); with no window manager to pull it back,
        # both must fit side by side on the screen.
        place_window(j, *PLACE, *extents(frame)[2:])
        wait_until("four agent tiles", lambda: len(j.tiles()) >= 4)
        grab(j, frame, os.path.join(out, "listing.png"))

        press(j.wait_for("the Settings button", frame, "push button", "Settings"))
        settings = j.window("Settings", "dialog")
        j.wait_for("the key field", settings, "password text")
        grab(j, settings, os.path.join(out, "settings.png"))
        j.close_window("Settings")
        j.no_window("Settings")

        j.open_agent("Explorer")
        j.ask(QUESTION)
        j.wait_bubbles("the answer", [QUESTION, "".join(ANSWER)])
        settle(j, FOLLOWUPS)
        grab(j, frame, os.path.join(out, "conversation.png"))

        press(j.wait_for("the Inspect button", frame, "push button", "Inspect"))
        inspect = j.window("Inspect", "dialog")
        wait_until("the four tabs", lambda: len(find_all(inspect, "page tab")) == 4)
        grab(j, inspect, os.path.join(out, "inspect.png"))
        j.close_window("Inspect")
        j.no_window("Inspect")

        j.click(settled_widget(j, frame, "label", FOLLOWUPS[0]))
        j.wait_bubbles("the second answer", [QUESTION, "".join(ANSWER), FOLLOWUPS[0],
                                             "".join(SECOND_ANSWER)])
        settle(j, SECOND_FOLLOWUPS)
        place_window(j, 0, 0, *WIDE)
        settled_widget(j, frame, "label", SECOND_FOLLOWUPS[0])
        grab(j, frame, os.path.join(out, "conversation-wide.png"))

        press(j.wait_for("the AI Bots button", frame, "push button", "AI Bots"))
        j.open_agent("Chat")
        j.ask(MARKDOWN_QUESTION)
        j.wait_bubbles("the formatted answer", [MARKDOWN_QUESTION, MARKDOWN_SHOWN])
        wait_idle(j)
        grab(j, frame, os.path.join(out, "formatted-answer.png"))

        j.close_window()
        j.program.wait_exit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--out", default=os.path.join(HERE, "..", "docs", "screenshots"))
    args = parser.parse_args()
    take(os.path.abspath(args.build_dir), os.path.abspath(args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
