#!/usr/bin/python3
"""Start-up time and memory of the program against a bare GTK window.

Under a private Xvfb and a private session bus, runs A (the program, with the default agents)
and B (bench/bare_window, one empty 200 x 500 window) alternately, each with a fresh temporary
HOME, and reports medians and the median of the pairwise ratios A/B. Then runs the program
with 200 agents in its folder.

Everything is watched from outside the programs, over the X protocol (this script speaks it
itself, with the standard library only):
  map      the program's top-level window is mapped (MapNotify; there is no window manager,
           so mapped means viewable)
  shown    the first drawing into that window after the map (DAMAGE extension)
  tiles    A only: the first drawing after which the window's pixels above the status row
           no longer change, that is, the listing with every tile as it stays (found by
           grabbing the window's image at every drawing and comparing it with the image at
           the settle time)
  CPU to shown / to tiles
           processor time of the program's main thread from exec to those drawings
           (/proc/PID/task/PID/schedstat, read when the drawing is seen): the work on the
           critical path, which, unlike the times above, does not grow with the load of a
           shared machine
and through /proc:
  HWM      peak resident memory (VmHWM) at 2 s
  PSS      proportional set size (smaps_rollup) at 2 s
  CPU 3 s  user + system time of all threads in the first 3 s (/proc/PID/stat, 10 ms ticks;
           "sched" is the same from the threads' schedstat, in ns)
  idle     processor time and context switches (voluntary + involuntary, all threads: each
           one is a wake-up or a preemption) from 3 s to 3 s + the idle span
All times are from just before the program's fork and exec.

Usage: bench/startup_bench.py [--build DIR] [--runs N] [--idle SECONDS] [--many N]
"""

import argparse
import json
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# The bottom rows of the window hold the status bars, whose texts change on their own time
# ("READY"); the listing check leaves them out.
STATUS_ROWS = 40
SCREEN_W, SCREEN_H = 1280, 1024

EV_CREATE, EV_MAP, EV_CONFIGURE = 16, 19, 22
SUBSTRUCTURE_NOTIFY = 0x80000


class XConnection:
    """The few X requests the watcher needs, over the local socket, without authentication."""

    def __init__(self, display):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(f"/tmp/.X11-unix/X{display}")
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        extra = self._read(struct.unpack_from("<H", head, 6)[0] * 4)
        if head[0] != 1:
            raise RuntimeError("the X server refused the connection")
        self.id_base, self.id_mask = struct.unpack_from("<II", extra, 4)
        vendor_len, _, _, formats = struct.unpack_from("<HHBB", extra, 16)
        self.root = struct.unpack_from("<I", extra, 32 + ((vendor_len + 3) & ~3) + 8 * formats)[0]
        self.last_id = 0
        self.seq = 0
        self.pending = []  # events read while waiting for a reply

    def _read(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return bytes(data)

    def _packet(self):
        head = self._read(32)
        now = time.monotonic()
        if head[0] == 1:
            extra = struct.unpack_from("<I", head, 4)[0] * 4
            return "reply", head + (self._read(extra) if extra else b""), now
        return ("error" if head[0] == 0 else "event"), head, now

    def send(self, data):
        self.sock.sendall(data)
        self.seq = (self.seq + 1) & 0xFFFF
        return self.seq

    def reply(self, seq):
        while True:
            kind, data, now = self._packet()
            if kind == "event":
                self.pending.append((data, now))
            elif struct.unpack_from("<H", data, 2)[0] == seq:
                return data if kind == "reply" else None

    def next_event(self, timeout):
        """(event bytes, arrival time) or None after timeout seconds."""
        if self.pending:
            return self.pending.pop(0)
        if not select.select([self.sock], [], [], max(0.0, timeout))[0]:
            return None
        while True:
            kind, data, now = self._packet()
            if kind == "event":
                return data, now

    def new_id(self):
        self.last_id += 1
        return self.id_base | (self.last_id & self.id_mask)

    @staticmethod
    def _name(name):
        raw = name.encode()
        return raw + b"\0" * (-len(raw) % 4), len(raw)

    def intern_atom(self, name):
        raw, n = self._name(name)
        seq = self.send(struct.pack("<BBHHxx", 16, 0, 2 + len(raw) // 4, n) + raw)
        return struct.unpack_from("<I", self.reply(seq), 8)[0]

    def select_input(self, window, mask):
        self.send(struct.pack("<BxHIII", 2, 4, window, 0x800, mask))  # ChangeWindowAttributes

    def get_property(self, window, prop):
        seq = self.send(struct.pack("<BBHIIIII", 20, 0, 6, window, prop, 0, 0, 64))
        reply = self.reply(seq)
        if reply is None or reply[1] == 0:
            return None
        return reply[32 : 32 + struct.unpack_from("<I", reply, 16)[0] * (reply[1] // 8)]

    def get_image(self, window, x, y, width, height):
        seq = self.send(struct.pack("<BBHIhhHHI", 73, 2, 5, window, x, y, width, height, 0xFFFFFFFF))
        reply = self.reply(seq)
        return None if reply is None else reply[32:]

    def query_extension(self, name):
        raw, n = self._name(name)
        reply = self.reply(self.send(struct.pack("<BxHHxx", 98, 2 + len(raw) // 4, n) + raw))
        present, major, first_event = struct.unpack_from("<BBB", reply, 8)
        return (major, first_event) if present else None


class Damage:
    """DAMAGE extension: one event whenever a window's damage turns from empty to non-empty."""

    def __init__(self, x):
        found = x.query_extension("DAMAGE")
        if found is None:
            raise RuntimeError("the X server has no DAMAGE extension")
        self.x, (self.major, self.event) = x, found
        x.reply(x.send(struct.pack("<BBHII", self.major, 0, 3, 1, 1)))  # QueryVersion 1.1

    def watch(self, window):
        self.x.send(struct.pack("<BBHIIBxxx", self.major, 1, 4, self.x.new_id(), window, 3))

    def clear(self, damage):
        self.x.send(struct.pack("<BBHIII", self.major, 3, 4, damage, 0, 0))


def write_png(path, width, height, bgrx):
    """Saves a grabbed image, for looking at what was measured."""
    rows = b"".join(
        b"\0" + bytes(v for i in range(0, width * 4, 4) for v in (row[i + 2], row[i + 1], row[i]))
        for row in (bgrx[y * width * 4 : (y + 1) * width * 4] for y in range(height))
    )
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                + struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# --- /proc -------------------------------------------------------------------------------------

def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def memory(pid):
    hwm = int(proc_status(pid)["VmHWM"][0])
    pss = rss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
    return {"hwm_kib": hwm, "pss_kib": pss, "rss_kib": rss}


TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def main_thread_ms(pid):
    """Processor time of the main thread so far (schedstat, ns precision)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e6
    except (FileNotFoundError, ProcessLookupError):
        return None


def cpu(pid):
    """Processor time of the whole process, and the sum over its live threads of schedstat run
    time and of context switches."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks_ms = (int(fields[11]) + int(fields[12])) * TICK_MS
    sched_ns = switches = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                sched_ns += int(f.read().split()[0])
            status = proc_status(f"{pid}/task/{tid}")
            switches += int(status["voluntary_ctxt_switches"][0])
            switches += int(status["nonvoluntary_ctxt_switches"][0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return {"stat_ms": ticks_ms, "sched_ms": sched_ns / 1e6, "switches": switches,
            "threads": len(os.listdir(f"/proc/{pid}/task"))}


# --- one run ----------------------------------------------------------------------------------

class Session:
    """The private X server and session bus that every run shares."""

    def __init__(self, workdir):
        self.workdir = workdir
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            part = os.read(read_end, 16)
            if not part:
                raise RuntimeError("Xvfb did not start")
            number += part
        os.close(read_end)
        self.display = int(number)
        self.x = XConnection(self.display)
        self.damage = Damage(self.x)
        self.pid_atom = self.x.intern_atom("_NET_WM_PID")
        self.x.select_input(self.x.root, SUBSTRUCTURE_NOTIFY)

        # The bus and what it starts (the accessibility bus) live in the session's own folders,
        # which outlast the runs' homes.
        home = os.path.join(workdir, "session-home")
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "GTK_", "GDK_", "NO_AT_BRIDGE"))}
        self.env.update(DISPLAY=f":{self.display}", HOME=home, XDG_RUNTIME_DIR=runtime)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()

    def close(self):
        for process in (self.bus, self.xvfb):
            process.terminate()
            process.wait()

    def run(self, command, home_template, span, cwd, settle=2.0, screenshot=None):
        """Starts command with a fresh copy of home_template as HOME and watches it for span
        seconds. Returns the figures of the run."""
        home = tempfile.mkdtemp(dir=self.workdir, prefix="home-")
        shutil.copytree(home_template, home, dirs_exist_ok=True)
        move_settings(home_template, home)
        env = dict(self.env, HOME=home)
        x, damage = self.x, self.damage
        samples = {2.0: "mem", 3.0: "cpu3", 3.0 + span: "cpu_end"}
        samples[max(settle, 3.0 + span) + 0.001] = "end"
        result = {}
        window = None
        frames = []  # (time, geometry, image) of every drawing after the map until settle
        geometry = None  # the window's geometry: x, y, width, height

        start = time.monotonic()
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        due = sorted(samples)
        final = None
        while due:
            now = time.monotonic()
            if final is None and window is not None and geometry and now - start >= settle:
                final = (geometry, self._grab(window, geometry))
                result["settle_mem"] = memory(process.pid)
                result["settle_s"] = settle
            if now - start >= due[0]:
                name = samples[due.pop(0)]
                if process.poll() is not None:
                    raise RuntimeError(f"{command[0]} ended early with status {process.returncode}")
                if name == "mem":
                    result.update(memory(process.pid))
                elif name != "end":
                    result[name] = cpu(process.pid)
                continue
            wait = min(due[0], settle if final is None else due[0]) - (now - start)
            event = x.next_event(wait)
            if event is None:
                continue
            data, when = event
            code = data[0] & 0x7F
            ms = (when - start) * 1000.0
            if code == EV_CREATE:
                # Every new top-level window is watched for drawing from the start, so that a
                # drawing right after the map cannot be missed.
                damage.watch(struct.unpack_from("<I", data, 8)[0])
            elif code == EV_MAP and window is None:
                mapped = struct.unpack_from("<I", data, 8)[0]
                pid = x.get_property(mapped, self.pid_atom)
                if pid and struct.unpack("<I", pid[:4])[0] == process.pid:
                    window, result["map_ms"] = mapped, ms
            elif code == EV_CONFIGURE and window is not None:
                if struct.unpack_from("<I", data, 8)[0] == window:
                    geometry = struct.unpack_from("<hhHH", data, 16)
            elif code == damage.event:
                drawable, handle = struct.unpack_from("<II", data, 4)
                damage.clear(handle)
                if drawable == window:
                    geometry = struct.unpack_from("<hhHH", data, 24)
                    busy = main_thread_ms(process.pid)
                    result.setdefault("shown_ms", ms)
                    result.setdefault("shown_cpu_ms", busy)
                    if final is None:
                        frames.append((ms, geometry, self._grab(window, geometry), busy))
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(home, ignore_errors=True)
        if window is None:
            raise RuntimeError(f"{command[0]} never mapped a window")
        result["settled_ms"], result["settled_cpu_ms"] = self._settled(frames, final)
        result["size"] = final[0][2:] if final else None
        if screenshot and final:
            write_png(screenshot, *self._visible(final[0])[2:], final[1])
        return result

    @staticmethod
    def _visible(geometry):
        """The part of the window on the screen, in the window's coordinates."""
        x, y, width, height = geometry
        left, top = max(0, -x), max(0, -y)
        right, bottom = min(width, SCREEN_W - x), min(height, SCREEN_H - y)
        return left, top, max(0, right - left), max(0, bottom - top)

    def _grab(self, window, geometry):
        left, top, width, height = self._visible(geometry)
        if width == 0 or height == 0:
            return None
        return self.x.get_image(window, left, top, width, height)

    def _settled(self, frames, final):
        """Time of the first drawing after which the window, status row aside, looks as it does
        at the settle time."""
        if final is None or final[1] is None:
            return None, None
        geometry, image = final
        _, top, width, height = self._visible(geometry)
        keep = max(0, min(height, geometry[3] - STATUS_ROWS - top)) * width * 4
        settled = None
        for ms, frame_geometry, grabbed, busy in frames:
            same = (frame_geometry == geometry and grabbed is not None
                    and grabbed[:keep] == image[:keep])
            settled = (settled or (ms, busy)) if same else None
        return settled or (None, None)


# --- the agents' folders

def move_settings(old_home, new_home):
    """settings.json keeps the folders' full paths, which the program then uses: point them at
    the copy."""
    path = os.path.join(new_home, ".config", "orvu", "settings.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        settings = json.load(f)
    for key, value in settings.items():
        if isinstance(value, str) and value.startswith(old_home + "/"):
            settings[key] = new_home + value[len(old_home):]
    with open(path, "w") as f:
        json.dump(settings, f, indent=2)


def make_home(session, orvu, path):
    """A home in which the program has run once: the agents folder seeded from the defaults and
    settings.json written, as on every start after the first."""
    os.makedirs(os.path.join(path, ".config"))
    os.makedirs(os.path.join(path, ".cache"))
    env = dict(session.env, HOME=path)
    process = subprocess.Popen([orvu], env=env, cwd=path, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    settings = os.path.join(path, ".config", "orvu", "settings.json")
    deadline = time.monotonic() + 30
    while not os.path.exists(settings) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.5)
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)
    if not os.path.exists(settings):
        raise RuntimeError("the program wrote no settings.json")
    for name in ("dconf",):
        shutil.rmtree(os.path.join(path, name), ignore_errors=True)
    return os.path.join(path, ".cache", "orvu", "agents")


def fill_agents(folder, count, shared_pictures):
    """Replaces the folder's agents by count copies of the default ones, each with its own
    globalID and name; each copy gets a picture file of its own unless shared_pictures."""
    defaults = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            with open(os.path.join(folder, name)) as f:
                defaults.append(json.load(f))
    pictures = {d["image"]: open(os.path.join(folder, d["image"]), "rb").read() for d in defaults}
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for i in range(count):
        agent = dict(defaults[i % len(defaults)])
        number = f"{i + 1:03d}"
        agent["name"] = f"{agent['name']} {number}"
        agent["globalID"] = f"{agent['globalID']}-{number}"
        if not shared_pictures:
            picture = f"picture-{number}.png"
            with open(os.path.join(folder, picture), "wb") as f:
                f.write(pictures[agent["image"]])
            agent["image"] = picture
        with open(os.path.join(folder, f"agent-{number}.json"), "w") as f:
            json.dump(agent, f, indent=2)
    for picture, data in pictures.items():
        if shared_pictures:
            with open(os.path.join(folder, picture), "wb") as f:
                f.write(data)


# --- report -----------------------------------------------------------------------------------

def figures(run):
    """The reported figures of one run, by column name."""
    out = {
        "map ms": run.get("map_ms"),
        "shown ms": run.get("shown_ms"),
        "main thread CPU to shown ms": run.get("shown_cpu_ms"),
        "HWM KiB": run["hwm_kib"],
        "PSS KiB": run["pss_kib"],
        "CPU 3 s ms": run["cpu3"]["stat_ms"],
        "sched 3 s ms": run["cpu3"]["sched_ms"],
        "idle CPU ms": run["cpu_end"]["sched_ms"] - run["cpu3"]["sched_ms"],
        "idle switches": run["cpu_end"]["switches"] - run["cpu3"]["switches"],
    }
    if "settle_mem" in run and run["settle_s"] != 2.0:
        out["HWM settled KiB"] = run["settle_mem"]["hwm_kib"]
        out["PSS settled KiB"] = run["settle_mem"]["pss_kib"]
    if run.get("tiles"):
        out["tiles ms"] = run.get("settled_ms")
        out["tiles after shown ms"] = (run["settled_ms"] - run["shown_ms"]
                                       if run.get("settled_ms") is not None else None)
        out["main thread CPU to tiles ms"] = run.get("settled_cpu_ms")
    return out


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value):
    if value is None:
        return "-"
    return f"{value:.2f}" if abs(value) < 10 else f"{value:.0f}"


def report(pairs, many, args):
    a_runs = [figures(a) for a, _ in pairs]
    b_runs = [figures(b) for _, b in pairs]
    names = list(b_runs[0].keys())
    print(f"\n{len(pairs)} pairs after a warm-up; medians, and the median of the pairwise ratios A/B")
    print("| figure | A (program) | B (bare window) | A/B |")
    print("|---|---|---|---|")
    for name in names:
        ratios = [a[name] / b[name] for a, b in zip(a_runs, b_runs)
                  if a[name] is not None and b[name]]
        print(f"| {name} | {fmt(median(r[name] for r in a_runs))} | "
              f"{fmt(median(r[name] for r in b_runs))} | {fmt(median(ratios))} |")
    for name in ("tiles ms", "tiles after shown ms", "main thread CPU to tiles ms"):
        if name not in names:
            print(f"| {name} | {fmt(median(r.get(name) for r in a_runs))} | | |")
    print(f"\nwindow size at 2 s: A {pairs[0][0]['size']}, B {pairs[0][1]['size']}")
    if many:
        m_runs = [figures(m) for m in many]
        print(f"\n{args.many} agents, {len(many)} runs (medians; spread min-max):")
        for name in ("map ms", "shown ms", "tiles ms", "tiles after shown ms",
                     "main thread CPU to shown ms", "main thread CPU to tiles ms", "HWM KiB",
                     "PSS KiB", "HWM settled KiB", "PSS settled KiB", "CPU 3 s ms"):
            values = [r.get(name) for r in m_runs if r.get(name) is not None]
            spread = f" ({fmt(min(values))}-{fmt(max(values))})" if values else ""
            print(f"  {name}: {fmt(median(values))}{spread}")
        print(f"  window size at 2 s: {many[0]['size']}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"),
                        help="build folder with orvu and bench/bare_window (default: build)")
    parser.add_argument("--program", help="program to run as A instead of the build's orvu")
    parser.add_argument("--bare", help="program to run as B instead of bench/bare_window")
    parser.add_argument("--bare-with-agents", action="store_true",
                        help="B gets the program's home too: for comparing two builds of it")
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each (default 7)")
    parser.add_argument("--idle", type=float, default=10.0, help="idle span in seconds (default 10)")
    parser.add_argument("--many", type=int, default=200, help="agents of the last case (0: skip)")
    parser.add_argument("--many-runs", type=int, default=7)
    parser.add_argument("--many-settle", type=float, default=6.0,
                        help="seconds after which the window of the many agents has settled")
    parser.add_argument("--shared-pictures", action="store_true",
                        help="the many agents share the default pictures instead of a file each")
    parser.add_argument("--screens", help="folder for PNG images of each kind's settled window")
    parser.add_argument("--json", help="file for every run's raw figures")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    orvu = os.path.abspath(args.program) if args.program else os.path.join(build, "orvu")
    bare = os.path.abspath(args.bare) if args.bare else os.path.join(build, "bench", "bare_window")
    for program in (orvu, bare, os.path.join(build, "orvu")):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build the targets orvu, orvu_data and bare_window")

    print(f"cores: {os.cpu_count()}; load average at start: {open('/proc/loadavg').read().split()[:3]}")
    workdir = tempfile.mkdtemp(prefix="orvu-startup-bench-")
    session = Session(workdir)
    try:
        default_home = os.path.join(workdir, "template-default")
        make_home(session, os.path.join(build, "orvu"), default_home)
        many_home = None
        if args.many:
            many_home = os.path.join(workdir, "template-many")
            shutil.copytree(default_home, many_home)
            move_settings(default_home, many_home)
            fill_agents(os.path.join(many_home, ".cache", "orvu", "agents"), args.many,
                        args.shared_pictures)
        empty_home = os.path.join(workdir, "template-bare")
        os.makedirs(os.path.join(empty_home, ".config"))
        os.makedirs(os.path.join(empty_home, ".cache"))

        def run_a(span, home=default_home, settle=2.0, shot=None):
            result = session.run([orvu], home, span, cwd=home, settle=settle, screenshot=shot)
            result["tiles"] = True
            return result

        def run_b(span, shot=None):
            home = default_home if args.bare_with_agents else empty_home
            result = session.run([bare], home, span, cwd=home, screenshot=shot)
            result["tiles"] = args.bare_with_agents
            return result

        shot = (lambda name: os.path.join(args.screens, name)) if args.screens else (lambda _: None)
        if args.screens:
            os.makedirs(args.screens, exist_ok=True)
        run_a(0.5, shot=shot("a.png"))  # warm-up: page cache, the accessibility bus
        run_b(0.5, shot=shot("b.png"))
        pairs = []
        for i in range(args.runs):
            a, b = run_a(args.idle), run_b(args.idle)
            pairs.append((a, b))
            fa, fb = figures(a), figures(b)
            print(f"run {i + 1}: A map {fmt(fa['map ms'])} shown {fmt(fa['shown ms'])} "
                  f"tiles {fmt(fa['tiles ms'])} HWM {fa['HWM KiB']} PSS {fa['PSS KiB']} "
                  f"cpu3 {fmt(fa['CPU 3 s ms'])} idle {fmt(fa['idle CPU ms'])}/{fa['idle switches']} | "
                  f"B map {fmt(fb['map ms'])} shown {fmt(fb['shown ms'])} HWM {fb['HWM KiB']} "
                  f"PSS {fb['PSS KiB']} cpu3 {fmt(fb['CPU 3 s ms'])} "
                  f"idle {fmt(fb['idle CPU ms'])}/{fb['idle switches']}", flush=True)
        many = []
        for i in range(args.many_runs if args.many else 0):
            many.append(run_a(0.5, home=many_home, settle=args.many_settle,
                              shot=shot("many.png") if i == 0 else None))
            fm = figures(many[-1])
            print(f"{args.many} agents run {i + 1}: map {fmt(fm['map ms'])} shown "
                  f"{fmt(fm['shown ms'])} tiles {fmt(fm['tiles ms'])} HWM {fm['HWM KiB']}",
                  flush=True)
        report(pairs, many, args)
        print(f"\nload average at end: {open('/proc/loadavg').read().split()[:3]}")
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"pairs": pairs, "many": many}, f, indent=1)
    finally:
        session.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
