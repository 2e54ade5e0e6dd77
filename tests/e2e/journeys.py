"""The end-to-end journeys: the real program, driven as a person would drive it.

Run one journey per process (each gets its own X server and session bus):
    /usr/bin/python3 journeys.py --build-dir build conversation
run_e2e.sh runs them all and sums up.
"""

import argparse
import filecmp
import gi
import json
import os
import queue
import re
import signal
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fake_openai import Status, Stream  # noqa: E402
from harness import (SCREEN, JourneyFailure, Journey, check, children, editable, extents,  # noqa: E402
                     find_all, find_one, focused, name, press, role, selected, sensitive, states,
                     text, wait_until, walk)
from gi.repository import Atspi  # noqa: E402
import tray_tools  # noqa: E402

KEY = "sk-e2e-0123456789abcdefSECRET"
READY = "🤖 READY"
THINKING = "🤔 Thinking..."
MISSING_KEY = ("You have not provided the OpenAI API Key. Please add it to the settings "
               "screen.")
SETTINGS_KEYS = ["SelectedAgentID", "ListenAddress", "ClientID", "ConfigFolder",
                 "TaskTypesFolder", "LogFolder", "DbFolder", "OpenAiApiKey", "OpenAiModel",
                 "MainWindowX", "MainWindowY", "MainWindowW", "MainWindowH", "AgentPath"]


def default_agents(build_dir):
    folder = os.path.join(build_dir, "default_agents")
    return folder, sorted(f for f in os.listdir(folder) if f.endswith((".json", ".png")))


def agent_file(journey, file_name):
    with open(os.path.join(journey.home.agents, file_name), encoding="utf-8") as f:
        return f.read()


def console(journey):
    return journey.program.stdout() + journey.program.stderr()


def place_window(journey, x, y, width, height):
    """Moves and resizes the main window, as a person would with the mouse, and waits
    until the program has it there."""
    wid = journey.window_id("TALVERO")
    journey.xdotool("windowmove", "--sync", wid, x, y)
    journey.xdotool("windowsize", "--sync", wid, width, height)
    frame = journey.window()
    wait_until("the window at %d,%d size %dx%d" % (x, y, width, height),
               lambda: extents(frame) == (x, y, width, height))


def check_geometry_saved(journey, x, y, width, height):
    saved = journey.home.settings()
    got = [saved.get(k) for k in ("MainWindowX", "MainWindowY", "MainWindowW", "MainWindowH")]
    check(got == [x, y, width, height], "settings.json holds the geometry %r, the window was %r"
          % (got, [x, y, width, height]))


def check_secret_kept(journey, secret):
    for where, content in (("the console", console(journey)),
                           ("the log", journey.home.log_text())):
        check(secret not in content, "the API key shows in " + where)


def entries(output, message):
    """The logger entries (date, time, optional source place, then the text) that hold
    exactly this message. The log also holds a bare copy of each; that is not counted."""
    pattern = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (\S+:\d+: )?" + re.escape(message)
                         + "$", re.M)
    return [m.start() for m in pattern.finditer(output)]


def check_shut_down_once(output):
    down, done = entries(output, "Shutting down orvu..."), entries(output, "Shut down complete.")
    check(len(down) == 1 and len(done) == 1,
          "expected the shut-down lines once, found %d and %d" % (len(down), len(done)))
    check(down[0] < done[0], "\"Shut down complete.\" comes before \"Shutting down orvu...\"")


def wait_button(journey, label, is_sensitive):
    def probe():
        button = journey.submit_button()
        return name(button) == label and sensitive(button) == is_sensitive

    def describe():
        button = journey.submit_button()
        return "the button reads %r, %s" % (name(button), "sensitive" if sensitive(button)
                                            else "insensitive")
    wait_until("the submit button to read %r (%s)" % (
        label, "sensitive" if is_sensitive else "insensitive"), probe, describe=describe)


def wait_status(journey, expected):
    wait_until("the status " + expected, lambda: journey.status_text() == expected,
               describe=lambda: "the status reads %r" % journey.status_text())


def wait_idle(journey):
    wait_button(journey, "Submit", True)
    wait_status(journey, READY)


# ---------------------------------------------------------------------------------------


def first_start(build_dir):
    with Journey("first_start", build_dir) as j:
        j.start()
        frame = j.window()
        source, seeds = default_agents(build_dir)
        names = sorted(json.load(open(os.path.join(source, f), encoding="utf-8"))["name"]
                       for f in seeds if f.endswith(".json"))
        check(len(names) >= 4, "the build holds %d default agents" % len(names))

        wait_until("a tile for every default agent", lambda: sorted(j.tiles()) == names)
        seeded = sorted(os.listdir(j.home.agents))
        check(seeded == seeds, "agents folder holds %r, expected %r" % (seeded, seeds))
        for f in seeds:
            check(filecmp.cmp(os.path.join(source, f), os.path.join(j.home.agents, f), False),
                  f + " was not copied whole")

        j.wait_ready()
        check(os.path.exists(j.home.settings_path), "no settings.json once ready")
        check(j.home.settings_mode() == 0o600, "settings.json has mode %o" % j.home.settings_mode())
        check(list(j.home.settings()) == SETTINGS_KEYS, "settings.json keys: %r"
              % list(j.home.settings()))

        def toolbar():
            return {name(b) for b in find_all(frame, "push button")}
        wait_until("the listing's toolbar", lambda: toolbar() == {"Home", "Settings", "Down",
                                                                  "Right"},
                   describe=lambda: "the toolbar shows %r" % toolbar())

        place_window(j, 40, 30, 640, 720)
        j.close_window()
        status = j.program.wait_exit()
        check(status == 0, "exit status %d after closing the window" % status)
        check_geometry_saved(j, 40, 30, 640, 720)
        check(j.home.settings_mode() == 0o600, "settings.json lost mode 0600 at shut-down")
        check_shut_down_once(console(j))


def conversation(build_dir):
    with Journey("conversation", build_dir) as j:
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        reply = server.script(Stream(["The answer", " grows", " piece by piece."], gated=True))
        j.start()
        j.wait_ready()
        entry = j.open_agent("Chat")
        wait_button(j, "Submit", True)

        question = "Is 2<3 & 5>4?"
        j.ask(question)
        wait_button(j, "Sending...", False)
        wait_status(j, THINKING)
        j.wait_bubbles("the question as a bubble", [question])
        check(text(entry) == "", "the entry still holds %r" % text(entry))
        server.wait_for_requests(1)

        # The role-only first chunk brings no words, so no bubble yet; every piece shows as it
        # comes, and the form goes on sending until the answer is complete.
        reply.release()
        answer = ""
        for index, piece in enumerate(reply.pieces):
            reply.release()
            answer += piece
            j.wait_bubbles("the answer to grow to %r" % answer, [question, answer])
            if index + 1 < len(reply.pieces):
                check(j.status_text() == THINKING, "the status reads %r while the answer grows"
                      % j.status_text())
                wait_button(j, "Sending...", False)
        wait_until("\"Stream finished\" on the console", lambda: "Stream finished" in
                   j.program.stdout())
        wait_idle(j)

        user, bot = j.bubble_views()
        check(extents(user)[0] > extents(bot)[0],
              "the question is not set off from the answer as the user's bubble")

        check(len(server.requests) == 1, "the server received %d requests"
              % len(server.requests))
        request = server.requests[0]
        check((request.method, request.path) == ("POST", "/v1/chat/completions"),
              "request line %s %s" % (request.method, request.path))
        for header, value in (("Content-Type", "application/json"),
                              ("Accept", "text/event-stream"), ("Cache-Control", "no-cache"),
                              ("Connection", "keep-alive"), ("Authorization", "Bearer " + KEY)):
            check(request.header(header) == value, "header %s is %r" % (
                header, "<hidden>" if header == "Authorization" else request.header(header)))
        raw = request.body.decode()
        check(not any(c in raw for c in "<>&") and all(
            e in raw for e in ("\\u003c", "\\u003e", "\\u0026")),
            "<, > and & are not escaped in the body: " + raw)
        body = json.loads(raw, object_pairs_hook=lambda pairs: pairs)
        expected = [("model", "gpt-3.5-turbo"),
                    ("messages", [[("role", "user"), ("content", question)]]),
                    ("stream", True)]
        check(body == expected, "body %r" % raw)
        check_secret_kept(j, KEY)


def rules(build_dir):
    with Journey("rules", build_dir) as j:
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        answer = "Cats are small carnivorous mammals."
        followups = ["How long do cats live?", "Why do cats purr?", "Do cats dream?"]
        second = "They purr when content."
        later = ["What else do cats feel?", "Do cats smile?"]
        replies = server.script(
            Stream(["Cats are small", " carnivorous mammals."]),
            Stream([followups[0] + "\n", followups[1] + "\n", followups[2]]),
            Stream(["They purr", " when content."]),
            Stream([later[0] + "\n" + later[1]]))
        j.start()
        j.wait_ready()
        j.open_agent("Explorer")
        run_query = json.loads(agent_file(j, "explorer.json"))["when-result"][0]["run-query"]

        question = "Tell me about cats"
        j.ask(question)
        j.wait_bubbles("the answer", [question, answer])
        requests = server.wait_for_requests(2)
        check(requests[1].messages() == [("user", question), ("assistant", answer),
                                         ("user", run_query)],
              "the follow-up query sent %r" % requests[1].messages())

        def suggestions():
            return [name(label) for label in find_all(j.window(), "label")
                    if name(label) in followups + later]
        wait_until("the follow-ups as suggestions", lambda: suggestions() == followups)
        check(j.bubbles() == [question, answer], "the follow-up answer reached the chat list")
        wait_idle(j)

        label = j.wait_for("the suggestion", j.window(), "label", followups[1])
        j.click(label)
        requests = server.wait_for_requests(3)
        check(requests[2].messages() == [("user", question), ("assistant", answer),
                                         ("user", followups[1])],
              "clicking the suggestion sent %r" % requests[2].messages())
        j.wait_bubbles("the suggestion's answer", [question, answer, followups[1], second])
        requests = server.wait_for_requests(4)
        check(requests[3].messages() == [("user", question), ("assistant", answer),
                                         ("user", followups[1]), ("assistant", second),
                                         ("user", run_query)],
              "the second follow-up query sent %r" % requests[3].messages())
        wait_until("the new follow-ups", lambda: suggestions() == later)
        wait_until("the last stream to end", replies[3].finished.is_set)
        wait_until("\"Stream finished\" four times",
                   lambda: j.program.stdout().count("Stream finished") == 4)
        check(len(server.requests) == 4 and server.unexpected == 0,
              "the server received %d requests" % len(server.requests))


def no_key(build_dir):
    with Journey("no_key", build_dir) as j:
        server = j.serve()
        j.start()
        j.wait_ready()
        j.open_agent("Chat")
        j.ask("hello")
        j.wait_bubbles("the missing-key message", ["hello", MISSING_KEY])
        wait_idle(j)
        check(server.requests == [], "the server received a request without a key")
        check("Missing API KEY" in j.program.stderr(), "\"Missing API KEY\" was not logged")


def failing_server(build_dir):
    with Journey("failing_server", build_dir) as j:
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        rejected = "There was an error: error, status code: 401, message: Incorrect API key."
        _, broken, _ = server.script(
            Status(401, {"error": {"message": "Incorrect API key.",
                                   "type": "invalid_request_error", "param": None,
                                   "code": "invalid_api_key"}}),
            Stream(["Partial"], gated=True, broken_after=1),
            Stream(["Still", " here."]))
        j.start()
        j.wait_ready()
        j.open_agent("Chat")

        j.ask("first")
        j.wait_bubbles("the status error", ["first", rejected])
        wait_until("\"ChatCompletionStream error: \" on the console",
                   lambda: "ChatCompletionStream error: " in j.program.stdout())
        wait_idle(j)

        j.ask("second")
        server.wait_for_requests(2)
        broken.release(2)
        j.wait_bubbles("the first piece", ["first", rejected, "second", "Partial"])
        broken.release()

        def failed():
            shown = j.bubbles()
            return (len(shown) == 5 and shown[:4] == ["first", rejected, "second", "Partial"]
                    and shown[4].startswith("There was an error: ") and len(shown[4]) > 20)
        wait_until("the malformed line's error after the partial answer", failed)
        wait_until("\"Stream error: \" on the console",
                   lambda: any(line.startswith("Stream error: ")
                               for line in j.program.stdout().splitlines()))
        wait_idle(j)

        before = j.bubbles()
        j.ask("third")
        j.wait_bubbles("an answer after the failures", before + ["third", "Still here."])
        check(len(server.requests) == 3, "the server received %d requests"
              % len(server.requests))
        check_secret_kept(j, KEY)


def settings_dialog(build_dir):
    new_key = "sk-e2e-typed-KEY-42"
    with Journey("settings_dialog", build_dir) as j:
        j.start()
        j.wait_ready()
        frame = j.window()

        press(j.wait_for("the Settings button", frame, "push button", "Settings"))
        dialog = j.window("Settings", "dialog")
        entry = j.wait_for("the key field", dialog, "password text")
        check(text(entry) == "", "a new user's key field holds %r" % text(entry))
        j.focus("Settings")
        j.click(entry)
        j.type_text(new_key)
        wait_until("the typed key", lambda: len(text(entry)) == len(new_key))
        choose_model(j, dialog, "GPT-4")
        press(j.wait_for("the Save button", dialog, "push button", "Save"))
        j.no_window("Settings")
        saved = j.home.settings()
        check((saved["OpenAiApiKey"], saved["OpenAiModel"]) == (new_key, "GPT-4"),
              "settings.json holds model %r and %s key" % (
                  saved["OpenAiModel"], "the" if saved["OpenAiApiKey"] == new_key else "another"))
        check(j.home.settings_mode() == 0o600, "settings.json has mode %o" % j.home.settings_mode())
        check("Save button clicked" in console(j), "\"Save button clicked\" was not written")

        press(j.wait_for("the Settings button", frame, "push button", "Settings"))
        dialog = j.window("Settings", "dialog")
        entry = j.wait_for("the key field", dialog, "password text")
        shown = text(entry)
        check(len(shown) == len(new_key) and new_key not in shown and
              len(set(shown)) == 1, "the key field shows %r" % shown)
        combo = j.wait_for("the model list", dialog, "combo box")
        check(name(combo) == "GPT-4", "the model shown is %r" % name(combo))

        # Closing without Save keeps what was saved, also through the save at shut-down.
        choose_model(j, dialog, "GPT-2")
        j.close_window("Settings")
        j.no_window("Settings")

        # From the keyboard: the dialog opens with the key field focused; Escape closes it.
        press(j.wait_for("the Settings button", frame, "push button", "Settings"))
        dialog = j.window("Settings", "dialog")
        entry = j.wait_for("the key field", dialog, "password text")
        check(name(entry) == "OpenAI API key", "the key field is named %r" % name(entry))
        j.focus("Settings")
        wait_until("the key field to have the focus", lambda: focused(entry))
        j.key("Escape")
        j.no_window("Settings")
        j.close_window()
        check(j.program.wait_exit() == 0, "exit status after closing")
        check(j.home.settings()["OpenAiModel"] == "GPT-4",
              "closing the dialog without Save changed the model")
        check_secret_kept(j, new_key)


def choose_model(j, dialog, model):
    """Opens the drop-down with a click and clicks the model in its list."""
    combo = j.wait_for("the model list", dialog, "combo box")
    j.click(combo)
    item = wait_until("the model list", lambda: find_one(j.app(), "menu item", model))
    j.click(item)
    wait_until("the model %r chosen" % model, lambda: name(combo) == model)


def inspect_window(build_dir):
    with Journey("inspect_window", build_dir) as j:
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        server.script(Stream(["Milk", " and bread."]))
        j.start()
        j.wait_ready()
        j.open_agent("Notes")
        notes_view = [v for v in j.text_views() if editable(v)][0]
        j.focus()
        j.click(notes_view)
        j.type_text("buy milk")
        wait_until("the typed notes", lambda: text(notes_view) == "buy milk")
        question = "What should I buy?"
        j.ask(question)
        j.wait_bubbles("the answer", [question, "Milk and bread."])
        rule = json.loads(agent_file(j, "notes.json"))["before-submit"][0]["prepend-prompt"]
        prompt = rule.replace("$notes", "buy milk") + question
        check(server.requests[0].messages() == [("user", prompt)],
              "the notes did not shape the prompt: %r" % server.requests[0].messages())

        frame = j.window()
        press(j.wait_for("the Inspect button", frame, "push button", "Inspect"))
        dialog = j.window("Inspect", "dialog")
        tabs = wait_until("the four tabs", lambda: find_all(dialog, "page tab"))
        check([name(t) for t in tabs] == ["Bot File", "Current Analysis", "Bot Memory",
                                          "Global Memory"], "tabs %r" % [name(t) for t in tabs])
        check(selected(tabs[0]), "the first tab shown is not \"Bot File\"")
        file_view = j.wait_for("the file's text", dialog, "text")
        check(text(file_view) == agent_file(j, "notes.json"), "the Bot File tab shows %r"
              % text(file_view)[:200])
        # Beside the main window where it fits on the screen, else towards the left, on screen.
        fx, fy, fw, _ = extents(frame)
        dx, dy, dw, _ = extents(dialog)
        placed = dx == fx + fw if fx + fw + dw <= SCREEN[0] else dx < fx
        check(placed and dy == fy and 0 <= dx and dx + dw <= SCREEN[0],
              "the inspect window is at %d,%d width %d, the main window at %d,%d width %d"
              % (dx, dy, dw, fx, fy, fw))

        j.click(tabs[2])
        wait_until("the memory tab", lambda: selected(tabs[2]))
        memory_view = j.wait_for("the memory text", dialog, "text")
        check(text(memory_view) == "notes: buy milk\n", "the memory tab shows %r"
              % text(memory_view))
        # A viewer: named, read-only views and a Save button that cannot be pressed.
        check((name(file_view), name(memory_view)) == ("Agent file", "Agent memory"),
              "the views are named %r and %r" % (name(file_view), name(memory_view)))
        check(not editable(file_view) and not editable(memory_view), "a view is editable")
        save = j.wait_for("the memory tab's Save button", dialog, "push button", "Save")
        check(not sensitive(save), "the Save button can be pressed")


class Watcher:
    """The watcher process and the lines it prints."""

    def __init__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_tools.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", script, "watcher"],
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.split())

    def expect(self, word, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise JourneyFailure("the watcher never saw %r" % word) from None
            if line and line[0] == word:
                return line

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def tray(build_dir):
    with Journey("tray", build_dir) as j:
        watcher = Watcher()
        try:
            watcher.expect("ready")
            j.start()
            _, sender, service = watcher.expect("registered")
            check(service.startswith("org.kde.StatusNotifierItem-") or service == sender,
                  "registered %r" % service)
            # The item registers first and is then given its title, tooltip and menu, each
            # change signalled, so a host reads them when they come.
            wait_until("the tray title",
                       lambda: tray_tools.item_property(service, "Title") == "TALVERO")
            wait_until("the tray tooltip", lambda: "TALVERO - Robot Assistant" in
                       tray_tools.item_property(service, "ToolTip")[2:4])
            menu = tray_tools.DbusMenuClient(service, tray_tools.item_property(service, "Menu"))

            sep = ("separator", "")
            expected = [("standard", "Open Orvu AI"), sep, ("standard", "Show on right"),
                        ("standard", "Show at bottom"), sep, ("standard", "Always On Top"),
                        sep, ("standard", "Quit")]
            def shape():
                return [(e["type"], e["label"]) for e in menu.layout()]
            wait_until("the tray menu", lambda: shape() == expected, describe=shape)
            entries = menu.layout()
            on_top = entries[5]
            check((on_top["toggle-type"], on_top["toggle-state"]) == ("checkmark", 1),
                  "\"Always On Top\" is not a checked check item: %r" % on_top)

            menu.click(on_top["id"])
            j.wait_ready()
            check(menu.layout()[5]["toggle-state"] == 1, "\"Always On Top\" lost its check")
            check(j.program.running(), "the program ended after \"Always On Top\"")

            quit_id = entries[7]["id"]
            menu.click(quit_id)
            try:
                menu.click(quit_id)
            except Exception:
                pass  # the program may be gone already, which is what Quit is for
            status = j.program.wait_exit()
            check(status == 0, "exit status %d after Quit" % status)
            check_shut_down_once(console(j) + j.home.log_text())
        finally:
            watcher.stop()


def sigterm(build_dir):
    with Journey("sigterm", build_dir) as j:
        j.home.write_settings({"MainWindowW": 1})
        j.start()
        j.wait_ready()
        wait_until("the tiles", j.tiles)
        place_window(j, 100, 50, 600, 700)
        j.program.proc.send_signal(signal.SIGTERM)
        status = j.program.wait_exit()
        check(status == 0, "exit status %d after SIGTERM" % status)
        check_shut_down_once(j.home.log_text())
        check_geometry_saved(j, 100, 50, 600, 700)
        check(j.home.settings_mode() == 0o600, "settings.json has mode %o" % j.home.settings_mode())


def unreadable_settings(build_dir):
    """A settings.json with a trailing comma: kept aside, the user told in the window, and a
    second start on the same home brings the first forward instead of running beside it."""
    broken = '{"OpenAiApiKey": "sk-e2e-kept", "OpenAiModel": "GPT-4",}'
    with Journey("unreadable_settings", build_dir) as j:
        os.makedirs(j.home.config)
        with open(j.home.settings_path, "w", encoding="utf-8") as f:
            f.write(broken)
        j.start()
        j.wait_ready()
        kept = j.home.settings_path + ".broken"
        wait_until("the notice in the status row",
                   lambda: any("kept as " + kept in n for n in j.notices()),
                   describe=lambda: "the notices read %r" % j.notices())
        with open(kept, encoding="utf-8") as f:
            check(f.read() == broken, "settings.json.broken is not the file as it was")
        check("kept as " + kept in console(j), "the console does not say where the file went")
        check(j.home.settings()["OpenAiApiKey"] == "", "the new settings.json holds a key")

        second = subprocess.run([j.executable], env=j.env, cwd=j.home.path, capture_output=True,
                                text=True, timeout=60)
        check(second.returncode == 0, "the second start ended with %d" % second.returncode)
        check("its window was brought forward" in second.stdout,
              "the second start printed %r" % second.stdout)
        check(j.program.running(), "the first instance ended")
        j.window()

        j.close_window()
        check(j.program.wait_exit() == 0, "exit status after closing")
        check(not os.path.exists(kept + ".1"), "the kept file was moved again")


def screen_colours(journey, x, y, width, height):
    """The set of (r, g, b) colours on the screen inside the given rectangle."""
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    path = os.path.join(journey.root, "screen.png")
    journey.screenshot(path)
    shot = GdkPixbuf.Pixbuf.new_from_file(path)
    pixels, stride, step = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    return {tuple(pixels[row * stride + col * step:row * stride + col * step + 3])
            for row in range(max(y, 0), min(y + height, shot.get_height()))
            for col in range(max(x, 0), min(x + width, shot.get_width()))}


def style_sheet(build_dir):
    """The style sheet is found from the program's own folder, wherever it is started (the
    journey's working folder has no ui/): the conversation shows the sheet's colours."""
    backdrop, user_bubble = (0x6b, 0x7a, 0x8a), (0xd3, 0xf2, 0xd9)
    with Journey("style_sheet", build_dir) as j:
        j.start()
        j.wait_ready()
        j.open_agent("Chat")
        j.ask("!lorem")
        wait_until("the sample conversation", lambda: len(j.bubbles()) == 10)
        frame = j.window()
        wait_until("the backdrop and the user's bubbles in the style sheet's colours",
                   lambda: {backdrop, user_bubble} <= screen_colours(j, *extents(frame)))
        check("ui.css" not in console(j), "the program complained about its style sheet:\n"
              + console(j))
        j.program.proc.send_signal(signal.SIGTERM)
        status = j.program.wait_exit()
        check(status == 0, "exit status %d after SIGTERM" % status)


def kept_conversation(build_dir):
    """Each agent's conversation survives SIGTERM and a restart, on screen and in the next
    request; !clear ends it for good; a damaged database is moved aside with a notice."""
    with Journey("kept_conversation", build_dir) as j:
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        db_folder = os.path.join(j.home.cache, "db")
        db = os.path.join(db_folder, "conversations.db")
        os.makedirs(db_folder)
        damaged = bytes(range(256)) * 64
        with open(db, "wb") as f:
            f.write(damaged)
        turns = [("Why is the sky blue?", "Rayleigh scattering."),
                 ("And at night?", "Dark, with stars."),
                 ("Stars <3 & more?", "Plenty \u2713")]
        server.script(*[Stream([answer]) for _, answer in turns])

        j.start()
        j.wait_ready()
        wait_until("a notice about the damaged database",
                   lambda: any(db + ".broken" in n for n in j.notices()),
                   describe=lambda: "the notices read %r" % j.notices())
        check(open(db + ".broken", "rb").read() == damaged, "the damaged file was not kept whole")
        check(db + ".broken" in j.home.log_text(), "the log does not say where the file went")
        j.open_agent("Chat")
        shown = []
        for question, answer in turns:
            j.ask(question)
            shown += [question, answer]
            j.wait_bubbles("the turn %r" % question, shown)
            wait_idle(j)
        mode = stat.S_IMODE(os.stat(db).st_mode)
        check(mode == 0o600, "the database has mode %o" % mode)
        j.program.proc.send_signal(signal.SIGTERM)
        status = j.program.wait_exit()
        check(status == 0, "exit status %d after SIGTERM" % status)

        server.script(Stream(["Then the sun rises."]))
        j.start()
        j.wait_ready()
        check(j.notices() == [], "a notice on a clean start: %r" % j.notices())
        j.open_agent("Chat")
        j.wait_bubbles("the kept conversation", shown)
        j.ask("And then?")
        server.wait_for_requests(len(turns) + 1)
        messages = server.requests[-1].json()["messages"]
        expected = []
        for question, answer in turns:
            expected += [{"role": "user", "content": question},
                         {"role": "assistant", "content": answer}]
        expected.append({"role": "user", "content": "And then?"})
        check(messages == expected, "the request after the restart sent %r" % messages)
        shown += ["And then?", "Then the sun rises."]
        j.wait_bubbles("the answer after the restart", shown)
        wait_idle(j)

        j.ask("!clear")
        j.wait_bubbles("the cleared list", [])
        j.close_window()
        status = j.program.wait_exit()
        check(status == 0, "exit status %d after closing the window" % status)

        server.script(Stream(["Hello again."]))
        j.start()
        j.wait_ready()
        j.open_agent("Chat")
        wait_button(j, "Submit", True)
        check(j.bubbles() == [], "!clear did not last: %r" % j.bubbles())
        j.ask("Hello?")
        j.wait_bubbles("a new conversation", ["Hello?", "Hello again."])
        messages = server.requests[-1].json()["messages"]
        check(messages == [{"role": "user", "content": "Hello?"}],
              "the request after !clear sent %r" % messages)
        wait_idle(j)
        j.close_window()
        j.program.wait_exit()
        check_secret_kept(j, KEY)


# Roles that a control the keyboard can reach may have, with a name a screen reader reads.
CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "text",
                 "password text", "combo box", "menu item", "link", "table cell", "list item",
                 "page tab", "spin button", "slider", "entry"}


def focus_owner(journey):
    """The widget with the keyboard focus in the program's active window, or None."""
    for top in children(journey.app()):
        if not states(top).contains(Atspi.StateType.ACTIVE):
            continue
        for node in walk(top):
            if node is not top and states(node).contains(Atspi.StateType.FOCUSED):
                return node
    return None


def describe_focus(journey):
    node = focus_owner(journey)
    return "the focus is on %s" % ("nothing" if node is None else "%s %r" % (role(node),
                                                                            name(node)))


def move_focus_to(journey, what, matches, key="Tab", limit=40):
    """Presses `key` until the focused widget matches, and returns it: the way a keyboard
    user looks for a control."""
    for _ in range(limit):
        node = focus_owner(journey)
        if node is not None and matches(node):
            return node
        before = (role(node), name(node), extents(node)) if node is not None else None
        journey.key(key)
        try:
            wait_until("the focus to move", lambda: (lambda now: now is not None and (
                role(now), name(now), extents(now)) != before)(focus_owner(journey)), timeout=3)
        except JourneyFailure:
            pass  # a key that moves nothing; the next one may
    raise JourneyFailure("%s not reached with %s (%s)" % (what, key, describe_focus(journey)))


class Announcements:
    """Records what the program asks screen readers to announce, and from which widget."""

    def __init__(self):
        self.heard = []
        self._listener = Atspi.EventListener.new(self._on_event)
        self._listener.register("object:announcement")

    def _on_event(self, event):
        try:
            source = (role(event.source), name(event.source))
        except Exception:
            source = ("?", "?")
        self.heard.append((str(event.any_data), source))

    def texts(self):
        return [t for t, _ in self.heard]

    def stop(self):
        self._listener.deregister("object:announcement")


def move_focus_to_tool(journey, tool):
    """Tab reaches the toolbar at one of its buttons; the arrow keys move along it."""
    move_focus_to(journey, "the toolbar", lambda n: role(n) == "push button"
                  and role(n.get_parent().get_parent()) == "tool bar")
    return move_focus_to(journey, "the %s button" % tool, lambda n: name(n) == tool, key="Right",
                         limit=10)


def check_controls_named(journey, root):
    """Every control the keyboard can reach under `root` has a name and a role that fits."""
    wrong = []
    for node in walk(root):
        if not states(node).contains(Atspi.StateType.FOCUSABLE):
            continue
        if role(node) == "page tab list":
            # A notebook takes the focus for its tabs, and each tab is named.
            tabs = [t for t in children(node) if role(t) == "page tab"]
            if tabs and all(name(t).strip() for t in tabs):
                continue
        if not name(node).strip() or role(node) not in CONTROL_ROLES:
            wrong.append("%s %r" % (role(node), name(node)))
    check(not wrong, "controls without a fitting role or a name: " + ", ".join(wrong))


def keyboard(build_dir):
    """The whole way through with the keyboard alone, reading with the screen reader's
    interface, at one and a half times the usual text size: an agent, a question, its answer
    (taller than the list), a suggestion, back, and Settings."""
    new_key = "sk-e2e-typed-by-keyboard-7"
    question = "Tell me about owls"
    more = (" Their eyes face forward. They cannot move their eyes, so they turn their heads"
            " instead. Most owls live alone. Many nest in holes in trees. The smallest owl"
            " weighs about as much as a sparrow. The largest has wings wider than a man is"
            " tall. Owls swallow small prey whole and bring up the bones and fur as pellets."
            " Barn owls find mice in total darkness by sound alone. Their ears sit at"
            " different heights, which tells them where a sound comes from. Snowy owls hunt"
            " by day in the long summer of the Arctic. Owls have lived on every continent but"
            " Antarctica for millions of years.")
    answer = "Owls hunt at night. They have silent feathers." + more
    followups = ["Why are owls silent?", "What do owls eat?", "Where do owls nest?"]
    with Journey("keyboard", build_dir) as j:
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        reply, _, _, _ = server.script(
            Stream(["Owls hunt", " at night.", " They have silent feathers." + more], gated=True),
            Stream(["\n".join(followups)]),
            Stream(["Mostly mice."]),
            Stream(["\n".join(followups)]))
        heard = Announcements()
        os.environ["GDK_DPI_SCALE"] = "1.5"
        j.start()
        j.wait_ready()
        frame = j.window()
        j.focus()

        # The listing: Tab to the agent's tile, Return opens it with the focus in its entry.
        move_focus_to(j, "the Explorer tile", lambda n: name(n) == "Explorer")
        j.key("Return")
        wait_until("the single-agent panel", lambda: find_all(frame, "push button", "AI Bots"))
        entry = wait_until("the focus in the chat entry", lambda: (lambda n: n if n is not None
                           and role(n) == "text" and editable(n) else None)(focus_owner(j)),
                           describe=lambda: describe_focus(j))
        check(name(entry) == "Message", "the chat entry is named %r" % name(entry))

        # The question, with Return; the answer streams slowly.
        j.type_text(question)
        wait_until("the typed question", lambda: text(entry) == question)
        j.key("Return")
        server.wait_for_requests(1)
        wait_button(j, "Sending...", False)
        wait_status(j, THINKING)
        reply.release(3)  # the role-only chunk and the first two pieces
        j.wait_bubbles("the first half of the answer", [question, "Owls hunt at night."])
        check(j.status_text() == THINKING, "the status reads %r before the answer is complete"
              % j.status_text())
        wait_button(j, "Sending...", False)
        check(heard.texts() == [], "announced before the answer was complete: %r" % heard.heard)
        focus = focus_owner(j)
        check(focus is not None and role(focus) == "text" and editable(focus),
              "after sending, " + describe_focus(j))

        reply.release()
        j.wait_bubbles("the whole answer", [question, answer])
        wait_idle(j)
        bubbles = j.bubble_views()
        check([name(b) for b in bubbles] == ["You", "Explorer"],
              "the bubbles are named %r" % [name(b) for b in bubbles])
        check(text(bubbles[1]) == answer, "the answer's bubble reads %r" % text(bubbles[1]))
        wait_until("the answer announced", lambda: "Owls hunt at night." in heard.texts(),
                   describe=lambda: "heard %r" % heard.heard)

        # The follow-ups arrive as suggestions and say so.
        wait_until("the follow-ups announced", lambda: "3 follow-up questions" in heard.texts(),
                   describe=lambda: "heard %r" % heard.heard)
        check([source for said, source in heard.heard if said == "Owls hunt at night."]
              == [("text", "Explorer")], "the answer's announcements: %r" % heard.heard)
        check_controls_named(j, frame)

        # The answer is taller than the list: the keyboard brings its end into view.
        bubble = move_focus_to(j, "the answer's bubble", lambda n: role(n) == "text" and
                               name(n) == "Explorer", key="shift+Tab")
        pane = find_one(frame, "scroll pane", "Conversation")

        def last_line_shown():
            end = Atspi.Text.get_character_extents(bubble, len(answer) - 1,
                                                   Atspi.CoordType.SCREEN)
            top, height = extents(pane)[1], extents(pane)[3]
            return end.height > 0 and top <= end.y and end.y + end.height <= top + height
        check(not last_line_shown(), "the answer fits the list; the check would prove nothing")
        j.key("ctrl+End")
        wait_until("the answer's last line in view", last_line_shown)
        j.key("Tab")  # back to the entry, past the suggestions
        move_focus_to(j, "the chat entry", lambda n: role(n) == "text" and editable(n))

        # A suggestion, reached from the entry with Shift+Tab and used with Return.
        chosen = move_focus_to(j, "a suggestion", lambda n: role(n) == "push button" and
                               name(n) in followups, key="shift+Tab")
        j.key("Return")
        requests = server.wait_for_requests(3)
        check(requests[2].messages()[-1] == ("user", name(chosen)),
              "the suggestion sent %r" % (requests[2].messages()[-1],))
        j.wait_bubbles("the suggestion's answer", [question, answer, name(chosen),
                                                   "Mostly mice."])
        server.wait_for_requests(4)
        wait_idle(j)

        # Back to the listing, then Settings: a key saved with Return, and Escape closes.
        move_focus_to(j, "the back button", lambda n: name(n) == "AI Bots")
        j.key("Return")
        wait_until("the listing", lambda: not find_all(frame, "push button", "AI Bots"))
        move_focus_to_tool(j, "Settings")
        j.key("Return")
        dialog = j.window("Settings", "dialog")
        j.focus("Settings")  # what a window manager does for a new dialog
        field = wait_until("the focus in the key field", lambda: (lambda n: n if n is not None
                           and role(n) == "password text" else None)(focus_owner(j)),
                           describe=lambda: describe_focus(j))
        check(name(field).strip() != "", "the key field has no name")
        check_controls_named(j, dialog)
        j.type_text(new_key)
        wait_until("the typed key", lambda: len(text(field)) == len(new_key))
        j.key("Return")
        j.no_window("Settings")
        check(j.home.settings()["OpenAiApiKey"] == new_key, "Return did not save the key")
        j.focus()  # the window manager gives the main window back its focus

        move_focus_to_tool(j, "Settings")
        j.key("Return")
        j.window("Settings", "dialog")
        j.focus("Settings")
        wait_until("the focus in the key field", lambda: (lambda n: n is not None and role(n)
                   == "password text")(focus_owner(j)), describe=lambda: describe_focus(j))
        j.key("Escape")
        j.no_window("Settings")
        check(j.home.settings()["OpenAiApiKey"] == new_key, "Escape changed the saved key")
        heard.stop()
        check_secret_kept(j, new_key)


JOURNEYS = {f.__name__: f for f in (first_start, conversation, rules, no_key, failing_server,
                                     settings_dialog, inspect_window, tray, sigterm,
                                     unreadable_settings, style_sheet, kept_conversation,
                                     keyboard)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("journey", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(JOURNEYS))
        return 0
    if args.journey not in JOURNEYS:
        parser.error("unknown journey %r; one of %s" % (args.journey, ", ".join(JOURNEYS)))
    started = time.monotonic()
    try:
        JOURNEYS[args.journey](args.build_dir)
    except JourneyFailure as failure:
        print("FAIL %s (%.1f s): %s" % (args.journey, time.monotonic() - started, failure))
        return 1
    print("PASS %s (%.1f s)" % (args.journey, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
