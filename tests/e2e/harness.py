"""Runs the real program for one journey and drives it from outside.

A journey gets its own X server (Xvfb), its own session bus (and with it its own
accessibility bus), a fresh HOME and, when it asks for one, a loopback chat-completions
server. The program is found in the accessibility tree by its process id; widgets are found
by role and name, pressed through their accessible action or clicked with xdotool, and keys
are typed with xdotool. Every wait polls for a state with a deadline; nothing sleeps for a
fixed time in place of a state.
"""

import ctypes
import glob
import json
import os
import pty
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import traceback
import tty

os.environ.pop("NO_AT_BRIDGE", None)

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SCREEN = (1280, 1024)
DEFAULT_TIMEOUT = float(os.environ.get("ORVU_E2E_TIMEOUT", "30"))
POLL = 0.05


class JourneyFailure(AssertionError):
    pass


def _die_with_parent():
    # The X server and the bus must not outlive a journey that is killed: when they go,
    # the program goes with them.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _stop_on_sigterm(*_):
    raise SystemExit("stopped by SIGTERM")


signal.signal(signal.SIGTERM, _stop_on_sigterm)


# Called before every probe: the accessibility library caches what it has read and updates
# its cache from events, which arrive only while the main context runs, so each probe
# handles the pending events and then drops the cache of the program's tree.
_refreshers = []


def refresh():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)
    for refresher in _refreshers:
        refresher()


def wait_until(what, probe, timeout=DEFAULT_TIMEOUT, describe=None):
    """Polls `probe` until it returns something truthy and returns that. Errors raised by
    the probe count as "not yet" (widgets come and go while the program works). On time-out
    `describe`, when given, tells what was there instead."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        refresh()
        try:
            value = probe()
            if value:
                return value
            last = "last value: %r" % (value,)
        except (GLib.Error, LookupError, ValueError, AttributeError, OSError) as error:
            last = "last error: %s" % error
        if time.monotonic() > deadline:
            if describe is not None:
                try:
                    last = describe()
                except Exception as error:
                    last = "cannot tell: %s" % error
            raise JourneyFailure("timed out after %.0f s waiting for %s (%s)"
                                 % (timeout, what, last))
        time.sleep(POLL)


def check(condition, message):
    if not condition:
        raise JourneyFailure(message)


# ---------------------------------------------------------------------------------------
# Accessibility tree


def role(acc):
    return acc.get_role_name()


def name(acc):
    return acc.get_name() or ""


def states(acc):
    return acc.get_state_set()


def showing(acc):
    return states(acc).contains(Atspi.StateType.SHOWING)


def visible(acc):
    return states(acc).contains(Atspi.StateType.VISIBLE)


def sensitive(acc):
    return states(acc).contains(Atspi.StateType.SENSITIVE)


def selected(acc):
    return states(acc).contains(Atspi.StateType.SELECTED)


def focused(acc):
    return states(acc).contains(Atspi.StateType.FOCUSED)


def editable(acc):
    return states(acc).contains(Atspi.StateType.EDITABLE)


def text(acc):
    return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))


def extents(acc):
    rect = Atspi.Component.get_extents(acc, Atspi.CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def children(acc):
    for i in range(acc.get_child_count()):
        child = acc.get_child_at_index(i)
        if child is not None:
            yield child


def walk(acc, only_showing=True):
    """Pre-order walk. With only_showing, subtrees that are not on screen are skipped (other
    agents' forms, the hidden panel, tabs not chosen, bubbles scrolled out of view); with
    "visible", only hidden subtrees are skipped, so a scrolled list is read whole."""
    keep = visible if only_showing == "visible" else showing
    stack = [acc]
    seen = set()
    while stack:
        node = stack.pop()
        # A popup menu is reached twice: under its window and under the drop-down it serves.
        if node in seen:
            continue
        seen.add(node)
        if only_showing and node is not acc and not keep(node):
            continue
        yield node
        stack.extend(reversed(list(children(node))))


def find_all(root, role_name=None, name_is=None, only_showing=True, where=None):
    found = []
    for node in walk(root, only_showing):
        if role_name is not None and role(node) != role_name:
            continue
        if name_is is not None and name(node) != name_is:
            continue
        if where is not None and not where(node):
            continue
        found.append(node)
    return found


def find_one(root, role_name=None, name_is=None, only_showing=True, where=None):
    found = find_all(root, role_name, name_is, only_showing, where)
    if len(found) != 1:
        raise LookupError("%d matches for role %r name %r" % (len(found), role_name, name_is))
    return found[0]


def press(acc):
    """Runs the widget's own activation ("click" for buttons), as a screen reader does."""
    for i in range(Atspi.Action.get_n_actions(acc)):
        if Atspi.Action.get_action_name(acc, i) in ("click", "press", "activate"):
            Atspi.Action.do_action(acc, i)
            return
    raise LookupError("%s %r has no click action" % (role(acc), name(acc)))


def dump_tree(acc, out, depth=0):
    try:
        label = "%s%s %r" % ("  " * depth, role(acc), name(acc))
        try:
            label += " text=%r" % text(acc)[:200]
        except GLib.Error:
            pass
        flags = [s for s, t in (("showing", Atspi.StateType.SHOWING),
                                ("sensitive", Atspi.StateType.SENSITIVE),
                                ("editable", Atspi.StateType.EDITABLE),
                                ("checked", Atspi.StateType.CHECKED),
                                ("selected", Atspi.StateType.SELECTED))
                 if states(acc).contains(t)]
        out.write("%s [%s]\n" % (label, ",".join(flags)))
        for child in children(acc):
            dump_tree(child, out, depth + 1)
    except GLib.Error as error:
        out.write("%s<error %s>\n" % ("  " * depth, error))


# ---------------------------------------------------------------------------------------
# X11: the few requests a window manager would make, sent directly (there is none here)


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def send_wm_delete(display_name, window_id):
    """What a window manager's close button does: WM_DELETE_WINDOW through WM_PROTOCOLS."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise OSError("cannot open display " + display_name)
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event)):
            raise OSError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


# ---------------------------------------------------------------------------------------
# The journey's world: X server, session bus, HOME, program


class Home:
    """A fresh HOME as a new user has it: empty but for the usual cache folder."""

    def __init__(self, root):
        self.path = os.path.join(root, "home")
        os.makedirs(os.path.join(self.path, ".cache"))
        self.config = os.path.join(self.path, ".config", "orvu")
        self.cache = os.path.join(self.path, ".cache", "orvu")
        self.settings_path = os.path.join(self.config, "settings.json")
        self.agents = os.path.join(self.cache, "agents")

    def write_settings(self, values):
        os.makedirs(self.config, exist_ok=True)
        fd = os.open(self.settings_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(values, f)

    def settings(self):
        with open(self.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def settings_mode(self):
        return stat.S_IMODE(os.stat(self.settings_path).st_mode)

    def log_text(self):
        parts = []
        for path in sorted(glob.glob(os.path.join(self.cache, "logs", "*"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                parts.append(f.read())
        return "".join(parts)


class Program:
    """The program with a terminal as its standard output, as when a person starts it from
    a console (standard output is then line-buffered), and a file as its standard error."""

    def __init__(self, executable, env, cwd, out_dir):
        self.stdout_path = os.path.join(out_dir, "stdout.txt")
        self.stderr_path = os.path.join(out_dir, "stderr.txt")
        master, terminal = pty.openpty()
        tty.setraw(terminal)  # no line-end translation: the bytes as the program wrote them
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([executable], env=env, cwd=cwd, stdout=terminal,
                                         stderr=err, stdin=subprocess.DEVNULL)
        os.close(terminal)
        self.pid = self.proc.pid
        self._console = threading.Thread(target=self._copy_console, args=(master,),
                                         daemon=True)
        self._console.start()

    def _copy_console(self, master):
        with open(self.stdout_path, "wb") as out:
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # EIO: every writer of the terminal has gone
                    break
                if not data:
                    break
                out.write(data)
                out.flush()
        os.close(master)

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailure("the program did not end within %.0f s" % timeout) from None
        self._console.join(timeout)
        return status

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()


class Journey:
    """Everything one journey needs; use as a context manager. On failure it leaves a
    screenshot, the accessibility tree, the console, the log and the requests in
    <build>/e2e-failures/<journey name>/."""

    def __init__(self, name, build_dir):
        self.name = name
        self.build_dir = os.path.abspath(build_dir)
        self.executable = os.path.join(self.build_dir, "orvu")
        self.root = tempfile.mkdtemp(prefix="orvu-e2e-%s-" % name)
        self.home = Home(self.root)
        self.server = None
        self.program = None
        self._xvfb = None
        self._bus = None
        self._app = None
        self.display = None
        self.env = None

    # -- set-up and tear-down

    def __enter__(self):
        try:
            self._start_display()
            self._start_bus()
        except BaseException:
            self._stop_world()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self._save_failure(kind, value, tb)
        else:  # evidence of an earlier failure would only mislead now
            shutil.rmtree(self._evidence_folder(), ignore_errors=True)
        if self.program is not None:
            self.program.kill()
        if self.server is not None:
            self.server.close()
        self._stop_world()
        if kind is None and not os.environ.get("ORVU_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        return False

    def _start_display(self):
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise JourneyFailure("Xvfb did not start")
        self.display = ":" + number.decode()
        os.environ["DISPLAY"] = self.display

    def _start_bus(self):
        # The accessibility bus launcher, started by the session bus, keeps its socket in
        # the runtime folder: a private one keeps parallel journeys apart.
        runtime = os.path.join(self.root, "run")
        os.mkdir(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        for key in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GTK_A11Y", "DBUS_SESSION_BUS_PID"):
            os.environ.pop(key, None)
        read_end, write_end = os.pipe()
        self._bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            address = pipe.readline().strip().decode()
        if not address:
            raise JourneyFailure("the session bus did not start")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        Atspi.init()
        Atspi.set_timeout(10000, 30000)

    def _stop_world(self):
        for process in (self._bus, self._xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def serve(self):
        """Starts the loopback chat-completions server; the program is pointed at it."""
        from fake_openai import FakeOpenAI
        self.server = FakeOpenAI()
        return self.server

    def start(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "OPENAI_BASE_URL",
                            "OPENAI_API_KEY", "NO_AT_BRIDGE", "GTK_A11Y", "GTK_MODULES")}
        env.update(HOME=self.home.path, DISPLAY=self.display, LC_ALL="C.UTF-8",
                   GDK_BACKEND="x11", GSETTINGS_BACKEND="memory")
        if self.server is not None:
            env["OPENAI_BASE_URL"] = self.server.base_url
        self.env = env
        self.program = Program(self.executable, env, self.home.path, self.root)
        self._app = None
        return self.program

    # -- the program in the accessibility tree

    def app(self):
        if self._app is None:
            def probe():
                check(self.program.running(), "the program ended:\n" + self.program.stderr())
                desktop = Atspi.get_desktop(0)
                for candidate in children(desktop):
                    if candidate.get_process_id() == self.program.pid:
                        return candidate
                return None
            self._app = wait_until("the program in the accessibility tree", probe)
            _refreshers.append(self._app.clear_cache)
        return self._app

    def window(self, title="TALVERO", role_name="frame"):
        """The showing top-level window with this title."""
        def probe():
            check(self.program.running(), "the program ended")
            for top in children(self.app()):
                if role(top) == role_name and name(top) == title and showing(top):
                    return top
            return None
        return wait_until("the %s %r" % (role_name, title), probe)

    def no_window(self, title, role_name="dialog"):
        def probe():
            return not any(role(t) == role_name and name(t) == title and showing(t)
                           for t in children(self.app()))
        wait_until("the %s %r to go" % (role_name, title), probe)

    def wait_for(self, what, root, role_name=None, name_is=None, where=None,
                 timeout=DEFAULT_TIMEOUT):
        """Waits until exactly one showing widget under `root` matches, and returns it."""
        return wait_until(what, lambda: find_one(root, role_name, name_is, True, where),
                          timeout)

    def status_text(self):
        """The text of the leftmost status bar (section 2)."""
        bars = find_all(self.window(), "status bar")
        # Section 2 is always there; the others only while they have text.
        check(1 <= len(bars) <= 4, "expected one to four status bars, found %d" % len(bars))
        return name(min(bars, key=lambda b: extents(b)[0]))

    # -- input, as a person gives it

    def xdotool(self, *args):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env or os.environ,
                                capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise JourneyFailure("xdotool %s failed: %s" % (" ".join(map(str, args)),
                                                             result.stderr.strip()))
        return result.stdout

    def window_id(self, title):
        def probe():
            out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  str(self.program.pid), "--name", "^%s$" % title],
                                 env=self.env, capture_output=True, text=True).stdout.split()
            return int(out[0]) if len(out) == 1 else None
        return wait_until("the X window %r" % title, probe)

    def focus(self, title="TALVERO"):
        """Gives the keyboard focus to a top-level window, as clicking its title would."""
        wid = self.window_id(title)
        self.xdotool("windowfocus", "--sync", wid)
        return wid

    def click(self, acc, button=1):
        x, y, w, h = extents(acc)
        check(w > 0 and h > 0, "%s %r has no size on screen" % (role(acc), name(acc)))
        self.xdotool("mousemove", "--sync", x + w // 2, y + h // 2)
        self.xdotool("click", button)

    def type_text(self, value):
        self.xdotool("type", "--delay", "25", "--", value)

    def key(self, *keys):
        self.xdotool("key", "--delay", "25", *keys)

    def close_window(self, title="TALVERO"):
        send_wm_delete(self.display, self.window_id(title))

    # -- common steps

    def wait_ready(self):
        wait_until('"🤖 READY" in the status bar', lambda: self.status_text() == "🤖 READY")

    def notices(self):
        """The texts of the status bars right of section 2: the notice section while it has
        text (sections 0 and 1, in the row only with text, are written by nobody)."""
        bars = sorted(find_all(self.window(), "status bar"), key=lambda b: extents(b)[0])
        return [name(b) for b in bars[1:]]

    def tiles(self):
        """The names of the agent tiles in the listing, in grid order."""
        grid = find_one(self.window(), "table")
        return [name(label) for label in find_all(grid, "label")]

    def open_agent(self, agent_name):
        """Presses the agent's picture in the listing and waits for its form."""
        frame = self.window()
        label = self.wait_for("the tile %r" % agent_name, frame, "label", agent_name,
                              where=lambda n: role(n.get_parent()) == "filler")
        pictures = [c for c in children(label.get_parent()) if role(c) != "label"]
        check(len(pictures) == 1, "the tile %r has no picture frame" % agent_name)
        self.click(pictures[0])
        wait_until("the single-agent panel", lambda: find_all(frame, "push button", "AI Bots"))
        return self.chat_entry()

    def text_views(self):
        return find_all(self.window(), "text", only_showing="visible")

    def chat_entry(self):
        """The last editable text view of the form is its chat entry."""
        def probe():
            views = [v for v in find_all(self.window(), "text") if editable(v)]
            return views[-1] if views else None
        return wait_until("the chat entry", probe)

    def bubbles(self):
        """The texts of the chat list's bubbles, top to bottom (read-only text views)."""
        return [text(v) for v in self.text_views() if not editable(v)]

    def bubble_views(self):
        return [v for v in self.text_views() if not editable(v)]

    def wait_bubbles(self, what, expected, timeout=DEFAULT_TIMEOUT):
        return wait_until(what, lambda: self.bubbles() == expected, timeout,
                          lambda: "the chat list shows %r" % self.bubbles())

    def submit_button(self, label=None):
        frame = self.window()
        buttons = [b for b in find_all(frame, "push button")
                   if name(b) in ("Submit", "Sending...") or name(b) == label]
        if len(buttons) != 1:
            raise LookupError("%d submit buttons" % len(buttons))
        return buttons[0]

    def ask(self, question):
        """Types a question into the chat entry and presses Return."""
        entry = self.chat_entry()
        self.focus()
        self.click(entry)
        wait_until("the chat entry to take the focus",
                   lambda: states(entry).contains(Atspi.StateType.FOCUSED))
        self.type_text(question)
        wait_until("the typed question in the entry", lambda: text(entry) == question)
        self.key("Return")

    # -- failure evidence

    def _evidence_folder(self):
        return os.path.join(self.build_dir, "e2e-failures", self.name)

    def _save_failure(self, kind, value, tb):
        folder = self._evidence_folder()
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "failure.txt"), "w") as f:
            f.write("".join(traceback.format_exception(kind, value, tb)))
        try:
            self.screenshot(os.path.join(folder, "screenshot.png"))
        except Exception as error:  # evidence is best effort; the failure itself stands
            with open(os.path.join(folder, "failure.txt"), "a") as f:
                f.write("\nno screenshot: %s\n" % error)
        if self.program is not None:
            for path in (self.program.stdout_path, self.program.stderr_path):
                shutil.copy(path, folder)
            try:
                with open(os.path.join(folder, "accessibility-tree.txt"), "w") as f:
                    if self._app is not None:
                        dump_tree(self._app, f)
            except Exception:
                pass
        with open(os.path.join(folder, "log.txt"), "w") as f:
            f.write(self.home.log_text())
        if self.server is not None:
            with open(os.path.join(folder, "requests.txt"), "w") as f:
                f.write(self.server.describe())
        if os.path.exists(self.home.settings_path):
            shutil.copy(self.home.settings_path, folder)
        print("evidence saved in " + folder)

    def screenshot(self, path):
        """The root window as a PNG, taken by a separate process through GDK."""
        script = (
            "import sys, gi\n"
            "gi.require_version('Gdk', '3.0')\n"
            "from gi.repository import Gdk\n"
            "root = Gdk.get_default_root_window()\n"
            "shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())\n"
            "shot.savev(sys.argv[1], 'png', [], [])\n")
        subprocess.run(["/usr/bin/python3", "-c", script, path], env=dict(
            os.environ, DISPLAY=self.display), check=True, timeout=30, capture_output=True)
