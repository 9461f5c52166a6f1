#!/usr/bin/env python3
"""A stand-in for the maker's backend service on loopback.

It answers what kavrix asks the backend: the strategy bundle's version and the
bundle itself, signed with an Ed25519 key of its own (made on first use with
the openssl command and kept in its state directory), the plugin manifest and
the earnings report, which it records. Written from the wire contract alone,
without kavrix's code, so that a fault in kavrix's reading or verification is
not shared with it. Python 3 standard library and the openssl command only.

Standard output: two lines once it listens, then nothing more:

    sim-backend: key <64 hexadecimal digits>
    sim-backend: port <port>
"""

import argparse
import datetime
import http.server
import json
import math
import os
import re
import select
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_STATE_DIR = os.path.join(HERE, "state")
DEFAULT_BODY = os.path.join(HERE, "default_bundle.json")
KEY_FILE = "bundle-signing-key.pem"
REPORTS_FILE = "earnings-reports.jsonl"

VERSION_PATH = "/api/v1/strategy-bundle/version"
BUNDLE_PATH = "/api/v1/strategy-bundle"
MANIFEST_PATH = "/api/plugins/manifest"
REPORT_PATH = "/api/telemetry/report"

VALID_FOR_NS = 30 * 86400 * 10**9
# SubjectPublicKeyInfo of an Ed25519 key: this prefix, then the 32 key bytes.
ED25519_SPKI_PREFIX = bytes.fromhex("302a300506032b6570032100")


class BundleFileError(Exception):
    pass


# ---- the canonical form of a bundle body ----

def canonical_string(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif code < 0x20:
            out.append({0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f", 0x0D: "\\r"}.get(code, "\\u%04x" % code))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def canonical_double(value):
    """Shortest round-trip digits, positional for exponents -5 to 15, else d.ddde±E."""
    if not math.isfinite(value):
        return "null"
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    if value == 0:
        return sign + "0.0"
    # repr() gives the shortest digits that read back to the same double.
    mantissa, _, exp_text = repr(abs(value)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = whole + fraction
    exponent = len(whole) - 1 + int(exp_text or "0")
    stripped = digits.lstrip("0")
    exponent -= len(digits) - len(stripped)
    digits = stripped.rstrip("0")
    n = len(digits)
    if -5 <= exponent <= 15:
        if exponent >= n - 1:
            return sign + digits + "0" * (exponent - n + 1) + ".0"
        if exponent >= 0:
            return sign + digits[: exponent + 1] + "." + digits[exponent + 1:]
        return sign + "0." + "0" * (-exponent - 1) + digits
    text = digits[0] + ("." + digits[1:] if n > 1 else "")
    return sign + text + "e" + ("+" if exponent >= 0 else "-") + str(abs(exponent))


RFC3339 = re.compile(r"^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$")


def parse_timestamp(text):
    """RFC 3339 text to nanoseconds since 1970 (UTC)."""
    m = RFC3339.match(text) if isinstance(text, str) else None
    if not m:
        raise BundleFileError("not an RFC 3339 date-time: %r" % (text,))
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    try:
        base = datetime.datetime(year, month, day, hour, minute, second, tzinfo=datetime.timezone.utc)
    except ValueError as err:
        raise BundleFileError("not an RFC 3339 date-time: %r (%s)" % (text, err)) from None
    nanos = int((m.group(7) or "").ljust(9, "0") or "0")
    offset = 0
    if m.group(9):
        offset = (int(m.group(10)) * 3600 + int(m.group(11)) * 60) * (1 if m.group(9) == "+" else -1)
    seconds = int((base - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)).total_seconds()) - offset
    return seconds * 10**9 + nanos


def canonical_timestamp(nanos):
    seconds, fraction = divmod(nanos, 10**9)
    t = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    text = t.strftime("%Y-%m-%dT%H:%M:%S")
    if fraction:
        if fraction % 10**6 == 0:
            text += ".%03d" % (fraction // 10**6)
        elif fraction % 1000 == 0:
            text += ".%06d" % (fraction // 1000)
        else:
            text += ".%09d" % fraction
    return '"' + text + 'Z"'


# Field kinds of the body's records, in declaration order.
CELL = [("rsi_threshold", "f64"), ("rr", "f64"), ("min_confidence", "f64"), ("setup_filter", "u8"),
        ("sl_atr_k", "f64"), ("fixed_sl_pips", "f64"), ("setup_filter_name", "opt_text")]
SURVIVOR = [("strategy", "text"), ("confirm_strategy", "opt_text"), ("timeframe", "text"), ("pf", "f64"),
            ("trades", "u32"), ("win_rate", "f64"), ("note", "opt_text")]
BODY = [("schema_version", "u32"), ("min_binary_version", "text"), ("bundle_version", "u64"),
        ("generated_at", "time"), ("expires_at", "time"), ("cell_params", ("map", CELL)),
        ("survivor_cell_params", ("map", CELL)), ("forex_survivors", ("map", SURVIVOR)),
        ("rsi_wave_exclusions", "text_list"), ("gold_ewrsi_params", "number_map")]
INT_LIMITS = {"u8": 2**8 - 1, "u32": 2**32 - 1, "u64": 2**64 - 1}


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def write_value(kind, value, where):
    if isinstance(kind, tuple):
        if not isinstance(value, dict):
            raise BundleFileError("%s: expected an object" % where)
        return write_map(value, lambda v, w: write_record(kind[1], v, w), where)
    if kind in INT_LIMITS:
        if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= INT_LIMITS[kind]:
            raise BundleFileError("%s: expected an integer from 0 to %d" % (where, INT_LIMITS[kind]))
        return str(value)
    if kind == "f64":
        if not is_number(value):
            raise BundleFileError("%s: expected a number" % where)
        return canonical_double(float(value))
    if kind in ("text", "opt_text"):
        if not isinstance(value, str):
            raise BundleFileError("%s: expected a text" % where)
        return canonical_string(value)
    if kind == "time":
        return canonical_timestamp(value if isinstance(value, int) else parse_timestamp(value))
    if kind == "text_list":
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            raise BundleFileError("%s: expected a list of texts" % where)
        return "[" + ",".join(canonical_string(v) for v in value) + "]"
    if kind == "number_map":
        if not isinstance(value, dict) or not all(is_number(v) for v in value.values()):
            raise BundleFileError("%s: expected an object of numbers" % where)
        return write_map(value, lambda v, _: canonical_double(float(v)), where)
    raise AssertionError("unknown field kind %r" % (kind,))


def write_map(entries, write_entry, where):
    keys = sorted(entries, key=lambda k: k.encode("utf-8"))
    return "{" + ",".join(canonical_string(k) + ":" + write_entry(entries[k], "%s[%r]" % (where, k))
                          for k in keys) + "}"


def write_record(fields, record, where):
    if not isinstance(record, dict):
        raise BundleFileError("%s: expected an object" % where)
    parts = []
    for name, kind in fields:
        value = record.get(name)
        if value is None:
            if kind == "opt_text":
                continue
            raise BundleFileError("%s: missing %s" % (where, name))
        parts.append(canonical_string(name) + ":" + write_value(kind, value, where + "." + name))
    return "{" + ",".join(parts) + "}"


def canonical_body(body):
    """The bytes that are signed. `body` holds every field; times as text or nanoseconds."""
    try:
        return write_record(BODY, body, "body").encode("utf-8")
    except UnicodeEncodeError as err:
        raise BundleFileError("body: text is not valid Unicode (%s)" % err) from None


# ---- the signing key ----

class SigningKey:
    """An Ed25519 key in a PEM file, used through the openssl command."""

    def __init__(self, state_dir):
        os.makedirs(state_dir, exist_ok=True)
        self.path = os.path.join(state_dir, KEY_FILE)
        if not os.path.exists(self.path):
            self._create(state_dir)
        der = subprocess.run(["openssl", "pkey", "-in", self.path, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        if len(der) != len(ED25519_SPKI_PREFIX) + 32 or not der.startswith(ED25519_SPKI_PREFIX):
            raise SystemExit("sim-backend: %s does not hold an Ed25519 key" % self.path)
        self.public_hex = der[len(ED25519_SPKI_PREFIX):].hex()

    def _create(self, state_dir):
        fd, temp = tempfile.mkstemp(prefix=".key-", dir=state_dir)  # mode 0600
        os.close(fd)
        try:
            subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", temp], check=True,
                           capture_output=True)
            try:
                os.link(temp, self.path)  # another instance may have made one meanwhile: keep that
            except FileExistsError:
                pass
        finally:
            os.unlink(temp)

    def sign(self, message):
        with tempfile.TemporaryDirectory(prefix="sim-backend-") as scratch:
            message_file = os.path.join(scratch, "message")
            signature_file = os.path.join(scratch, "signature")
            with open(message_file, "wb") as f:
                f.write(message)
            # Ed25519 signs the whole message at once (-rawin): openssl needs it as a file.
            subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", self.path, "-rawin", "-in", message_file,
                            "-out", signature_file], check=True, capture_output=True)
            with open(signature_file, "rb") as f:
                return f.read().hex()


# ---- what is served ----

class Bundles:
    """The bundle document: a body signed at each request, or a whole document served as it is."""

    def __init__(self, path, key):
        self.key = key
        try:
            with open(path, "rb") as f:
                parsed = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as err:
            raise BundleFileError("%s: %s" % (path, err)) from None
        if not isinstance(parsed, dict):
            raise BundleFileError("%s: expected a JSON object" % path)
        if "body" in parsed:
            self.document = json.dumps(parsed, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
            body = parsed["body"]
            self.version = body.get("bundle_version") if isinstance(body, dict) else None
            self.body = None
            return
        self.document = None
        self.body = {"schema_version": 1, "min_binary_version": "0.1.0", "bundle_version": 1,
                     "cell_params": {}, "survivor_cell_params": {}, "forex_survivors": {},
                     "rsi_wave_exclusions": [], "gold_ewrsi_params": {}}
        self.body.update(parsed)
        self.version = self.body["bundle_version"]
        canonical_body(self._dated(time.time_ns()))  # a bad file is refused at start, not at a request

    def _dated(self, now):
        """The body with the times the file leaves out: made now, valid for 30 days."""
        body = dict(self.body)
        body.setdefault("generated_at", now)
        body.setdefault("expires_at", now + VALID_FOR_NS)
        return body

    def serve(self):
        if self.document is not None:
            return self.document
        signed = canonical_body(self._dated(time.time_ns()))
        return b'{"body":' + signed + b',"signature":"' + self.key.sign(signed).encode("ascii") + b'"}'


def check_report(body):
    """The error text of a report body that is not what kavrix sends, else None."""
    if not isinstance(body, dict):
        return "expected a JSON object"
    expected = {"date", "trades", "gross_profit", "gross_loss", "net_profit"}
    if set(body) != expected:
        return "expected the members %s" % ", ".join(sorted(expected))
    if not isinstance(body["date"], str) or not re.fullmatch(r"\d{4}-\d{2}-\d{2}", body["date"]):
        return "date: expected YYYY-MM-DD"
    trades = body["trades"]
    if not isinstance(trades, int) or isinstance(trades, bool) or not 0 <= trades < 2**32:
        return "trades: expected an unsigned integer"
    for name in ("gross_profit", "gross_loss", "net_profit"):
        if body[name] is not None and not is_number(body[name]):
            return "%s: expected a number or null" % name
    return None


class Backend:
    def __init__(self, args, key):
        self.args = args
        self.key = key
        self.bundles = Bundles(args.bundle or DEFAULT_BODY, key)
        self.manifest = b'{"plugins":[]}'
        if args.manifest:
            with open(args.manifest, "rb") as f:
                self.manifest = f.read()
        self.reports_path = os.path.join(args.state_dir, REPORTS_FILE)
        self.lock = threading.Lock()
        self.stopping = threading.Event()

    def log_request(self, method, path, body):
        if not self.args.log_requests:
            return
        line = json.dumps({"method": method, "path": path, "body": body.decode("utf-8", "replace")})
        with self.lock, open(self.args.log_requests, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def answer(self, method, path, body):
        """(status, JSON bytes) for one request."""
        routes = {VERSION_PATH: "GET", BUNDLE_PATH: "GET", MANIFEST_PATH: "POST", REPORT_PATH: "POST"}
        if path not in routes:
            return 404, b'{"error":"not found"}'
        if routes[path] != method:
            return 405, b'{"error":"method not allowed"}'
        if path == VERSION_PATH:
            return 200, json.dumps({"bundle_version": self.bundles.version}).encode("utf-8")
        if path == BUNDLE_PATH:
            return 200, self.bundles.serve()
        try:
            request = json.loads(body.decode("utf-8"))
        except ValueError as err:
            return 400, json.dumps({"error": "body is not JSON: %s" % err}).encode("utf-8")
        if path == MANIFEST_PATH:
            if not isinstance(request, dict) or not isinstance(request.get("platform"), str):
                return 400, b'{"error":"expected {\\"platform\\": TEXT}"}'
            return 200, self.manifest
        error = check_report(request)
        if error:
            return 400, json.dumps({"accepted": False, "error": error}).encode("utf-8")
        record = {"received_at": canonical_timestamp(time.time_ns()).strip('"'), "report": request}
        with self.lock, open(self.reports_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
        return 200, json.dumps({"accepted": True, "date": request["date"], "trades": request["trades"]}).encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "sim-backend"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - quiet: the request log is opt-in
        pass

    def _handle(self):
        backend = self.server.backend
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path.split("?", 1)[0]
        backend.log_request(self.command, path, body)
        if backend.args.silent:
            self._hold()
            return
        if backend.args.status:
            status = backend.args.status
            payload = json.dumps({"error": self.responses.get(status, ("",))[0]}).encode("utf-8")
        else:
            status, payload = backend.answer(self.command, path, body)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True

    def _hold(self):
        """Answer nothing; keep the connection until the client gives up or the server stops."""
        self.close_connection = True
        while not self.server.backend.stopping.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable and not self.connection.recv(4096):
                return

    do_GET = _handle
    do_POST = _handle
    do_PUT = _handle
    do_DELETE = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def parse_args(argv):
    p = argparse.ArgumentParser(prog="sim_backend.py", description="A stand-in for kavrix's backend on loopback.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port (printed)")
    p.add_argument("--state-dir", default=DEFAULT_STATE_DIR,
                   help="holds the signing key and the recorded earnings reports")
    p.add_argument("--bundle", metavar="FILE",
                   help="a bundle body to sign (fields left out take their defaults), "
                        "or a whole document with \"body\" served as it is")
    p.add_argument("--manifest", metavar="FILE", help="the plugin manifest to answer (default: no plugins)")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--status", type=int, metavar="CODE", help="answer every request with this status")
    mode.add_argument("--silent", action="store_true", help="read every request and answer none")
    p.add_argument("--log-requests", metavar="FILE", help="append each request as a JSON line")
    args = p.parse_args(argv)
    if args.status is not None and not 100 <= args.status <= 599:
        p.error("--status: expected a code from 100 to 599")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    key = SigningKey(args.state_dir)
    try:
        backend = Backend(args, key)
    except (BundleFileError, OSError) as err:
        print("sim-backend: cannot serve the bundle: %s" % err, file=sys.stderr)
        return 2
    server = Server((args.host, args.port), Handler)
    server.backend = backend
    print("sim-backend: key %s" % key.public_hex, flush=True)
    print("sim-backend: port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        backend.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
