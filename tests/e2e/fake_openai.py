"""A loopback OpenAI-compatible chat-completions server for the end-to-end journeys.

Each test scripts the replies in the order the requests will come. Every request is
recorded (method, path, headers, body) before its reply starts, so a test can look at what
the program sent while the answer is still held back. A streamed reply can be gated: each
piece waits until the test releases it, so the test sees every intermediate state on screen
without guessing at delays.
"""

import http.server
import json
import threading
import time

CHUNK_ID = "chatcmpl-e2e"


def _chunk(delta, finish_reason=None):
    # Shaped like a current stream, with the members the program must ignore.
    return {
        "id": CHUNK_ID,
        "object": "chat.completion.chunk",
        "created": 1700000000,
        "model": "gpt-3.5-turbo-0125",
        "service_tier": "default",
        "system_fingerprint": None,
        "choices": [{"index": 0, "delta": delta, "logprobs": None,
                     "finish_reason": finish_reason}],
        "obfuscation": "x7Qp",
    }


def _event(payload):
    return ("data: " + payload + "\n\n").encode()


class Reply:
    """One scripted reply; `send` writes it to a request handler."""

    def send(self, handler):
        raise NotImplementedError


class Stream(Reply):
    """A 200 event stream: a role-only first chunk, one chunk per piece, a final chunk
    with finish_reason "stop", then "[DONE]". With `gated`, the role-only chunk, each piece
    and the malformed line each wait for one `release`. `broken_after` replaces everything
    after that many pieces with a malformed data line."""

    def __init__(self, pieces, gated=False, delay=0.03, broken_after=None):
        self.pieces = list(pieces)
        self.gated = gated
        self.delay = delay
        self.broken_after = broken_after
        self._gate = threading.Semaphore(0)
        self.finished = threading.Event()

    def release(self, count=1):
        for _ in range(count):
            self._gate.release()

    def _wait_turn(self):
        if self.gated:
            if not self._gate.acquire(timeout=120):
                raise TimeoutError("gated piece never released")
        elif self.delay:
            time.sleep(self.delay)

    def send(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Cache-Control", "no-cache")
        handler.end_headers()
        out = handler.wfile
        self._wait_turn()
        out.write(_event(json.dumps(_chunk({"role": "assistant", "content": ""}))))
        out.flush()
        for index, piece in enumerate(self.pieces):
            self._wait_turn()
            out.write(_event(json.dumps(_chunk({"content": piece}))))
            out.flush()
            if self.broken_after is not None and index + 1 == self.broken_after:
                self._wait_turn()
                out.write(b'data: {"id": "chatcmpl-e2e", "choices": [\n\n')
                out.flush()
                self.finished.set()
                return
        out.write(_event(json.dumps(_chunk({}, finish_reason="stop"))))
        out.write(_event("[DONE]"))
        out.flush()
        self.finished.set()


class Status(Reply):
    """A plain error status with a JSON body, as the real service sends it."""

    def __init__(self, status, body):
        self.status = status
        self.body = json.dumps(body).encode()

    def send(self, handler):
        handler.send_response(self.status)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(self.body)))
        handler.end_headers()
        handler.wfile.write(self.body)
        handler.wfile.flush()


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers  # list of (name, value) in the order received
        self.body = body        # bytes

    def header(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return values[0] if len(values) == 1 else values or None

    def json(self):
        return json.loads(self.body.decode())

    def messages(self):
        return [(m["role"], m["content"]) for m in self.json()["messages"]]


class _Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: the body of a stream ends when the connection closes.
    protocol_version = "HTTP/1.0"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.server.owner._serve(self, Request("POST", self.path, list(self.headers.items()), body))

    def do_GET(self):
        self.server.owner._serve(self, Request("GET", self.path, list(self.headers.items()), b""))

    def log_message(self, *args):
        pass


class FakeOpenAI:
    def __init__(self):
        self._lock = threading.Condition()
        self._replies = []
        self._scripted = []
        self.requests = []
        self.unexpected = 0
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.owner = self
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    @property
    def base_url(self):
        return "http://127.0.0.1:%d/v1" % self._httpd.server_address[1]

    def script(self, *replies):
        with self._lock:
            self._replies.extend(replies)
            self._scripted.extend(replies)
        return replies[0] if len(replies) == 1 else replies

    def _serve(self, handler, request):
        with self._lock:
            self.requests.append(request)
            reply = self._replies.pop(0) if self._replies else None
            if reply is None:
                self.unexpected += 1
            self._lock.notify_all()
        if reply is None:
            reply = Status(500, {"error": {"message": "no reply scripted for this request",
                                           "type": "e2e"}})
        try:
            reply.send(handler)
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            pass

    def wait_for_requests(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the server received %d request(s), expected %d"
                                         % (len(self.requests), count))
                self._lock.wait(left)
            return list(self.requests)

    def describe(self):
        lines = []
        for i, r in enumerate(self.requests):
            lines.append("request %d: %s %s" % (i, r.method, r.path))
            lines.extend("  %s: %s" % (k, "<redacted>" if k.lower() == "authorization" else v)
                         for k, v in r.headers)
            lines.append("  body: " + r.body.decode(errors="replace"))
        return "\n".join(lines) + "\n"

    def close(self):
        # Free any piece still held back so no handler thread waits on a gone test.
        with self._lock:
            for reply in self._scripted:
                if isinstance(reply, Stream):
                    reply.release(100)
        self._httpd.shutdown()
        self._httpd.server_close()
