#!/usr/bin/python3
"""A long streamed answer through the whole program, at the pace of a fast local server.

Each run gets its own Xvfb, private session bus (with the accessibility bus, which the
program's accessibility bridge starts) and fresh HOME, through the end-to-end harness in
tests/e2e. This script registers a listener for object:text-changed on that bus, since the
bridge sends nothing that nobody listens to. The program opens the "Chat" agent; the
question is typed and sent with Return; the loopback server answers it with N pieces of 5
bytes ("abcd " with "abc.\\n", a line break, as every 100th piece), written back to back
as fast as the socket takes them. With --shape code the same text comes as one fenced code
block, with --shape list as one list of N items ("- ab\\n" each), with --shape paragraphs as
prose whose every 100th piece ends a paragraph ("abc.\\n\\n"), as Markdown writes paragraph
breaks; answers are drawn from their Markdown, so the bubble is checked against the text as
drawn.

Figures per run:
  cpu s      the program's processor time (user + system, all threads, /proc/PID/stat) from
             just before Return until it has been idle for a second
  wall s     from the release of the pieces after the first (see below) to the last piece
             shown
  lag ms     from the server's last byte to the last piece shown; "shown" is the arrival here
             of the text-changed event that brings the answer bubble's text to its full
             length (the program announces a change when it makes it, before it draws it)
  loop ms    the longest main-loop iteration from Return to the last piece shown, from the
             program's own probe (ORVU_MAIN_LOOP_PROBE; see src/util/main_loop_probe.hpp)
  peak MiB   peak resident memory during the answer (VmHWM, reset at Return through
             /proc/PID/clear_refs) above the resident memory at Return (VmRSS)
  events     text-changed events received for the answer
Every run checks that the bubble ends with exactly the answer's text as drawn.

With --sigterm, one more run per size sends SIGTERM halfway through the stream and reports how
long the program takes to end.

Usage: bench/stream_bench.py [--build DIR] [--runs N] [--sizes 1000,4000,16000,64000]
                             [--shape prose|code|list|paragraphs]
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import Atspi, GLib  # noqa: E402
from fake_openai import Reply, _chunk  # noqa: E402

KEY = "sk-bench-0123456789"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def prose_pieces(count):
    return ["abc.\n" if (i + 1) % 100 == 0 else "abcd " for i in range(count)]


def answer_pieces(count, shape="prose"):
    """The answer's pieces: prose, one fenced code block (the fence comes with the first piece,
    so that the first piece shows something) or one list of `count` items."""
    if shape == "code":
        body = prose_pieces(count - 1)
        return ["```\n" + body[0]] + body[1:] + ["```" if body[-1].endswith("\n") else "\n```"]
    if shape == "list":
        return ["- ab\n"] * count
    if shape == "paragraphs":
        return [p.replace("\n", "\n\n") for p in prose_pieces(count)]
    return prose_pieces(count)


def shown_text(pieces, shape="prose"):
    """The answer as its bubble draws it, from its Markdown."""
    answer = "".join(pieces)
    if shape == "code":
        code = answer[len("```\n"):answer.rindex("```")]
        return code[:-1] if code.endswith("\n") else code
    if shape == "list":
        return "\n".join("\u2022 ab" for _ in pieces)
    if shape == "paragraphs":
        return "\n\n".join(p.strip() for p in answer.split("\n\n") if p.strip())
    # One paragraph: its line breaks kept, its end without trailing blanks.
    return answer.rstrip("\n ")


def event_bytes(payloads):
    return "".join("data: " + json.dumps(p, separators=(",", ":")) + "\n\n"
                   for p in payloads).encode()


class BurstStream(Reply):
    """The role chunk and the first piece; then, once `release` is set, the rest of the event
    stream, built beforehand, written back to back."""

    def __init__(self, pieces):
        self.head = event_bytes([_chunk({"role": "assistant", "content": ""}),
                                 _chunk({"content": pieces[0]})])
        rest = [_chunk({"content": piece}) for piece in pieces[1:]]
        self.body = event_bytes(rest + [_chunk({}, finish_reason="stop")]) + b"data: [DONE]\n\n"
        self.release = threading.Event()
        self.last_byte = None

    def send(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.end_headers()
        handler.wfile.write(self.head)
        handler.wfile.flush()
        if not self.release.wait(120):
            return
        view = memoryview(self.body)
        for at in range(0, len(view), 65536):
            handler.wfile.write(view[at:at + 65536])
        handler.wfile.flush()
        self.last_byte = time.monotonic()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def wait_idle(pid, quiet=1.0, timeout=300):
    """Waits until the program has used no processor time for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last, since = cpu_seconds(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = cpu_seconds(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    raise harness.JourneyFailure("the program did not become idle")


def longest_busy_ms(probe_path, start, end):
    longest = 0
    with open(probe_path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "busy":
                at, duration = int(parts[1]) / 1e6, int(parts[2])
                if start <= at <= end:
                    longest = max(longest, duration)
    return longest / 1000


class TextChanges:
    """Arrival times of text-changed events, and the first one that brings a text to
    `length` characters."""

    def __init__(self):
        self.count = 0
        self.full_at = None
        self.length = None
        self.listener = Atspi.EventListener.new(self._seen)
        self.listener.register("object:text-changed")

    def expect(self, length):
        self.count, self.full_at, self.length = 0, None, length

    def _seen(self, event):
        now = time.monotonic()
        self.count += 1
        if os.environ.get("STREAM_BENCH_DEBUG"):
            print(event.type, event.detail1, event.detail2, self.length, file=sys.stderr)
        if (self.full_at is None and event.type.endswith(":insert")
                and event.detail1 + event.detail2 == self.length):
            self.full_at = now

    def close(self):
        self.listener.deregister("object:text-changed")


def pump_until(condition, timeout):
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        if not context.iteration(False):
            time.sleep(0.002)
    return True


def one_run(build, pieces, sigterm=False, shape="prose"):
    answer = shown_text(answer_pieces(pieces, shape), shape)
    with harness.Journey("stream-bench-%s-%d" % (shape, pieces), build) as j:
        probe_path = os.path.join(j.root, "main-loop-probe.txt")
        os.environ["ORVU_MAIN_LOOP_PROBE"] = probe_path
        server = j.serve()
        j.home.write_settings({"OpenAiApiKey": KEY})
        stream = server.script(BurstStream(answer_pieces(pieces, shape)))
        program = j.start()
        pid = program.pid
        j.wait_ready()
        entry = j.open_agent("Chat")
        changes = TextChanges()
        try:
            j.focus()
            j.click(entry)
            harness.wait_until("the entry's focus",
                               lambda: harness.states(entry).contains(Atspi.StateType.FOCUSED))
            j.type_text("Tell me")
            harness.wait_until("the question in the entry", lambda: harness.text(entry) == "Tell me")
            wait_idle(pid, quiet=0.5)
            harness.refresh()
            changes.expect(len(answer))
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")
            rss_before = status_kib(pid, "VmRSS")
            cpu_before = cpu_seconds(pid)
            started = time.monotonic()
            j.key("Return")
            # The accessibility bridge announces changes only of text views it has made an
            # accessible object for, which it does when a client looks at them: so the answer's
            # bubble is looked at once it shows its first piece, and the rest is sent after.
            harness.wait_until("the answer's first piece",
                               lambda: len(j.bubbles()) >= 2 and j.bubbles()[-1] != "")
            released = time.monotonic()
            stream.release.set()
            if sigterm:
                # Halfway through the answer, as the program sees it.
                half = len(answer) // 2

                j_last_bubble = [""]

                def halfway():
                    bubbles = j.bubbles()
                    j_last_bubble[0] = bubbles[-1] if bubbles else ""
                    return len(bubbles) >= 2 and len(bubbles[-1]) >= half
                harness.wait_until("half of the answer", halfway, timeout=300)
                stopped = time.monotonic()
                program.proc.send_signal(signal.SIGTERM)
                program.wait_exit(timeout=60)
                return {"exit s": time.monotonic() - stopped,
                        "shown": len(j_last_bubble[0]) / len(answer),
                        "server done": stream.last_byte is not None and stream.last_byte < stopped}
            if not pump_until(lambda: changes.full_at is not None, float(os.environ.get("STREAM_BENCH_WAIT", "600"))):
                raise harness.JourneyFailure("the whole answer was never announced")
            shown = changes.full_at
            cpu_after = wait_idle(pid)
            peak = status_kib(pid, "VmHWM")
            bubbles = j.bubbles()
            harness.check(bubbles and bubbles[-1] == answer,
                          "the bubble does not hold the answer exactly as drawn")
            if os.environ.get("STREAM_BENCH_DEBUG"):
                spans = []
                with open(probe_path) as f:
                    for line in f:
                        parts = line.split()
                        if parts and parts[0] == "busy":
                            spans.append((int(parts[2]) / 1000, int(parts[1]) / 1e6 - started))
                print("longest spans (ms, s after Return; shown at %.3f s):" % (shown - started),
                      sorted(spans, reverse=True)[:8], file=sys.stderr)
            program.proc.send_signal(signal.SIGTERM)
            program.wait_exit(timeout=30)
            return {
                "cpu s": cpu_after - cpu_before,
                "wall s": shown - released,
                "lag ms": (shown - stream.last_byte) * 1000,
                "loop ms": longest_busy_ms(probe_path, started, shown),
                "peak MiB": (peak - rss_before) / 1024,
                "events": changes.count,
            }
        finally:
            changes.close()
            os.environ.pop("ORVU_MAIN_LOOP_PROBE", None)


def run_apart(build, pieces, sigterm=False, shape="prose"):
    """One run in a process of its own: the accessibility library stays on the first bus it
    was given for the life of the process."""
    command = [sys.executable, os.path.abspath(__file__), "--build", build, "--one", str(pieces),
               "--shape", shape]
    if sigterm:
        command.append("--one-sigterm")
    out = subprocess.run(command, stdout=subprocess.PIPE, check=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="1000,4000,16000,64000")
    parser.add_argument("--sigterm", action="store_true")
    parser.add_argument("--shape", choices=["prose", "code", "list", "paragraphs"], default="prose",
                        help="the answer: prose, one code block, one list or paragraphs")
    parser.add_argument("--one", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--one-sigterm", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        print(json.dumps(one_run(args.build, args.one, args.one_sigterm, args.shape)))
        return
    sizes = [int(s) for s in args.sizes.split(",")]
    keys = ["cpu s", "wall s", "lag ms", "loop ms", "peak MiB", "events"]
    results = {n: [] for n in sizes}
    print("cores: %d, %s" % (os.cpu_count(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    for run in range(args.runs):
        # Alternating: each round runs every size, in a rotated order.
        order = sizes[run % len(sizes):] + sizes[:run % len(sizes)]
        for n in order:
            figures = run_apart(args.build, n, shape=args.shape)
            results[n].append(figures)
            print("run %d, %d pieces: " % (run + 1, n)
                  + ", ".join("%s %.3g" % (k, figures[k]) for k in keys), flush=True)
    if args.runs == 0:
        sizes = []
    print("\nmedians:\n| pieces | " + " | ".join(keys) + " |")
    print("|---" * (len(keys) + 1) + "|")
    for n in sizes:
        print("| %d | " % n + " | ".join(
            "%.3g" % statistics.median(r[k] for r in results[n]) for k in keys) + " |")
    base = {n: statistics.median(r["cpu s"] for r in results[n]) for n in sizes}
    for small, large in zip(sizes, sizes[1:]):
        print("cpu %d / %d: %.2f" % (large, small, base[large] / base[small]))
    if args.sigterm:
        for n in [int(s) for s in args.sizes.split(",")]:
            stop = run_apart(args.build, n, sigterm=True, shape=args.shape)
            print("SIGTERM with %.0f %% of %d pieces shown (server %s): ended after %.3f s"
                  % (stop["shown"] * 100, n, "done" if stop["server done"] else "still sending",
                     stop["exit s"]))


if __name__ == "__main__":
    main()
