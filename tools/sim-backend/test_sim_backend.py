"""Self-test of the stand-in backend: the canonical form, a served bundle checked with the openssl
command against the key the stand-in prints, and its modes."""

import json
import os
import queue
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "sim_backend.py")
sys.path.insert(0, HERE)
import sim_backend  # noqa: E402

START_TIMEOUT = 60.0  # the stand-in runs openssl before it listens: slow on a loaded machine


class SimBackend:
    def __init__(self, *args, state_dir):
        self.process = subprocess.Popen([sys.executable, SIM, "--state-dir", state_dir, *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.decode().rstrip("\n")) for l in self.process.stdout],
                         daemon=True).start()
        self.key = self._expect(lines, r"sim-backend: key ([0-9a-f]{64})")
        self.port = int(self._expect(lines, r"sim-backend: port (\d+)"))
        self.base = "http://127.0.0.1:%d" % self.port

    def _expect(self, lines, pattern):
        try:
            line = lines.get(timeout=START_TIMEOUT)
        except queue.Empty:
            self.stop()
            raise AssertionError("no line matching %s; stderr: %s" % (pattern, self.process.stderr.read()))
        m = re.fullmatch(pattern, line)
        if not m:
            self.stop()
            raise AssertionError("%r does not match %s" % (line, pattern))
        return m.group(1)

    def request(self, method, path, body=None, timeout=30.0):
        """(status, body bytes)."""
        data = body.encode("utf-8") if isinstance(body, str) else body
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data is not None else {})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return res.status, res.read()
        except urllib.error.HTTPError as err:
            return err.code, err.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()


def split_document(document):
    """The served document's body bytes (exactly as served) and its signature."""
    m = re.fullmatch(rb'\{"body":(.*),"signature":"([0-9a-f]{128})"\}', document, re.S)
    if not m:
        raise AssertionError("not a signed document: %r" % document[:200])
    return m.group(1), m.group(2).decode()


def openssl_verifies(key_hex, message, signature_hex):
    """Ed25519 verification by the openssl command, with the key as 64 hex digits."""
    with tempfile.TemporaryDirectory() as d:
        paths = {name: os.path.join(d, name) for name in ("key.der", "message", "signature")}
        for name, data in (("key.der", sim_backend.ED25519_SPKI_PREFIX + bytes.fromhex(key_hex)),
                           ("message", message), ("signature", bytes.fromhex(signature_hex))):
            with open(paths[name], "wb") as f:
                f.write(data)
        done = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                               paths["key.der"], "-rawin", "-in", paths["message"], "-sigfile", paths["signature"]],
                              capture_output=True)
        return done.returncode == 0


def nanos(text):
    return sim_backend.parse_timestamp(text)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sim-backend-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.state = os.path.join(self.dir, "state")

    def start(self, *args, state_dir=None):
        backend = SimBackend(*args, state_dir=state_dir or self.state)
        self.addCleanup(backend.stop)
        return backend

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path


class CanonicalForm(unittest.TestCase):
    def test_doubles(self):
        cases = [(0.1, "0.1"), (1e15, "1000000000000000.0"), (1e16, "1e+16"), (0.00001, "0.00001"),
                 (0.000001, "1e-6"), (-0.0, "-0.0"), (0.0, "0.0"), (float("nan"), "null"),
                 (float("inf"), "null"), (100.0, "100.0"), (123.456, "123.456"), (2.5e20, "2.5e+20"),
                 (1.25e-7, "1.25e-7"), (0.0006, "0.0006"), (-2.0, "-2.0"), (123456789012345.6, "123456789012345.6"),
                 (1.7976931348623157e308, "1.7976931348623157e+308"), (5e-324, "5e-324"), (0.3, "0.3")]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(sim_backend.canonical_double(value), expected)

    def test_strings(self):
        cases = [('a"b\\c', '"a\\"b\\\\c"'), ("\b\t\n\f\r", '"\\b\\t\\n\\f\\r"'), ("\x00\x1f", '"\\u0000\\u001f"'),
                 ("/\x7fé€", '"/\x7fé€"'), ("", '""')]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(sim_backend.canonical_string(text), expected)

    def test_timestamps(self):
        cases = [("2026-01-31T00:00:00Z", '"2026-01-31T00:00:00Z"'),
                 ("2026-01-31T02:00:00+02:00", '"2026-01-31T00:00:00Z"'),
                 ("2026-01-01 00:30:00.5-01:00", '"2026-01-01T01:30:00.500Z"'),
                 ("2026-01-31T00:00:00.000001z", '"2026-01-31T00:00:00.000001Z"'),
                 ("2026-01-31t00:00:00.123456789Z", '"2026-01-31T00:00:00.123456789Z"'),
                 ("2026-01-31T00:00:00.120000Z", '"2026-01-31T00:00:00.120Z"')]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(sim_backend.canonical_timestamp(nanos(text)), expected)
        for bad in ("2026-02-30T00:00:00Z", "2026-01-31T00:00:00", "2026-01-31"):
            with self.subTest(bad=bad), self.assertRaises(sim_backend.BundleFileError):
                nanos(bad)

    def test_a_whole_body(self):
        body = {"schema_version": 1, "min_binary_version": "0.1.0", "bundle_version": 7,
                "generated_at": "2026-01-01T00:00:00Z", "expires_at": "2026-01-31T00:00:00.25Z",
                "cell_params": {"é": {"rsi_threshold": 2, "rr": 1.5, "min_confidence": 0.5, "setup_filter": 1,
                                      "sl_atr_k": 0, "fixed_sl_pips": 30, "setup_filter_name": None},
                                "Z": {"rsi_threshold": 3, "rr": 3, "min_confidence": 0.65, "setup_filter": 0,
                                      "sl_atr_k": 1, "fixed_sl_pips": 0, "setup_filter_name": ""}},
                "survivor_cell_params": {},
                "forex_survivors": {"a": {"note": "x", "strategy": "rsi", "timeframe": "5m", "pf": 1.25,
                                          "trades": 3, "win_rate": 50, "confirm_strategy": "macd"}},
                "rsi_wave_exclusions": ["b", "a"],
                "gold_ewrsi_params": {"rsi_period": 14, "": 1e16, "a": -0.0}}
        expected = ('{"schema_version":1,"min_binary_version":"0.1.0","bundle_version":7,'
                    '"generated_at":"2026-01-01T00:00:00Z","expires_at":"2026-01-31T00:00:00.250Z",'
                    '"cell_params":{"Z":{"rsi_threshold":3.0,"rr":3.0,"min_confidence":0.65,"setup_filter":0,'
                    '"sl_atr_k":1.0,"fixed_sl_pips":0.0,"setup_filter_name":""},'
                    '"é":{"rsi_threshold":2.0,"rr":1.5,"min_confidence":0.5,"setup_filter":1,"sl_atr_k":0.0,'
                    '"fixed_sl_pips":30.0}},"survivor_cell_params":{},'
                    '"forex_survivors":{"a":{"strategy":"rsi","confirm_strategy":"macd","timeframe":"5m","pf":1.25,'
                    '"trades":3,"win_rate":50.0,"note":"x"}},"rsi_wave_exclusions":["b","a"],'
                    '"gold_ewrsi_params":{"":1e+16,"a":-0.0,"rsi_period":14.0}}')
        self.assertEqual(sim_backend.canonical_body(body), expected.encode("utf-8"))

    def test_fields_it_refuses(self):
        good = json.loads(json.dumps({"setup_filter": 0, "rsi_threshold": 1, "rr": 1, "min_confidence": 1,
                                      "sl_atr_k": 1, "fixed_sl_pips": 1}))
        cases = [("setup_filter", 256), ("setup_filter", 1.0), ("setup_filter", -1), ("setup_filter", True),
                 ("rr", "2"), ("rr", None)]
        for field, value in cases:
            with self.subTest(field=field, value=value), self.assertRaises(sim_backend.BundleFileError):
                sim_backend.write_record(sim_backend.CELL, dict(good, **{field: value}), "cell")


class ServedBundle(Scratch):
    def test_verifies_with_the_printed_key_and_lasts_30_days(self):
        backend = self.start()
        before = time.time_ns()
        status, document = backend.request("GET", "/api/v1/strategy-bundle")
        after = time.time_ns()
        self.assertEqual(status, 200)
        body_bytes, signature = split_document(document)
        self.assertTrue(openssl_verifies(backend.key, body_bytes, signature))
        body = json.loads(body_bytes)
        # What is served is the canonical form of itself.
        self.assertEqual(sim_backend.canonical_body(body), body_bytes)
        self.assertEqual((body["schema_version"], body["min_binary_version"]), (1, "0.1.0"))
        generated, expires = nanos(body["generated_at"]), nanos(body["expires_at"])
        self.assertTrue(before <= generated <= after, body["generated_at"])
        self.assertEqual(expires - generated, 30 * 86400 * 10**9)
        # The parameter sets of a real bundle, not an empty shell.
        self.assertEqual(len(body["cell_params"]), 36)
        self.assertEqual(sorted(body["survivor_cell_params"]), ["GBPUSD:5m", "XAUUSD:15m", "XAUUSD:30m", "XAUUSD:5m"])
        self.assertIn("threshold_pct", body["gold_ewrsi_params"])
        status, version = backend.request("GET", "/api/v1/strategy-bundle/version")
        self.assertEqual((status, json.loads(version)), (200, {"bundle_version": body["bundle_version"]}))

    def test_a_tampered_bundle_does_not_verify(self):
        backend = self.start()
        body_bytes, signature = split_document(backend.request("GET", "/api/v1/strategy-bundle")[1])
        tampered = body_bytes.replace(b'"rr":3.0', b'"rr":3.1', 1)
        self.assertNotEqual(tampered, body_bytes)
        self.assertFalse(openssl_verifies(backend.key, tampered, signature))
        flipped = ("0" if signature[0] != "0" else "1") + signature[1:]
        self.assertFalse(openssl_verifies(backend.key, body_bytes, flipped))
        other = self.start(state_dir=os.path.join(self.dir, "other"))
        self.assertNotEqual(other.key, backend.key)
        self.assertFalse(openssl_verifies(other.key, body_bytes, signature))

    def test_the_key_is_made_once_and_kept_private(self):
        first = self.start()
        first.stop()
        key_file = os.path.join(self.state, sim_backend.KEY_FILE)
        self.assertEqual(stat.S_IMODE(os.stat(key_file).st_mode), 0o600)
        again = self.start()
        self.assertEqual(again.key, first.key)
        self.assertEqual([n for n in os.listdir(self.state) if n.startswith(".key-")], [])

    def test_a_body_from_a_file_keeps_its_fields(self):
        path = self.write("body.json", {"bundle_version": 42, "expires_at": "2030-01-01T02:00:00+02:00",
                                        "min_binary_version": "0.1.1", "rsi_wave_exclusions": ["X:1m"]})
        backend = self.start("--bundle", path)
        body_bytes, signature = split_document(backend.request("GET", "/api/v1/strategy-bundle")[1])
        self.assertTrue(openssl_verifies(backend.key, body_bytes, signature))
        body = json.loads(body_bytes)
        self.assertEqual((body["bundle_version"], body["expires_at"], body["min_binary_version"]),
                         (42, "2030-01-01T00:00:00Z", "0.1.1"))
        self.assertEqual((body["cell_params"], body["rsi_wave_exclusions"]), ({}, ["X:1m"]))
        self.assertEqual(json.loads(backend.request("GET", "/api/v1/strategy-bundle/version")[1]),
                         {"bundle_version": 42})

    def test_a_whole_document_from_a_file_is_served_as_it_is(self):
        document = {"body": {"bundle_version": 9, "anything": [1]}, "signature": "00" * 64}
        backend = self.start("--bundle", self.write("doc.json", document))
        status, served = backend.request("GET", "/api/v1/strategy-bundle")
        self.assertEqual((status, json.loads(served)), (200, document))
        self.assertEqual(json.loads(backend.request("GET", "/api/v1/strategy-bundle/version")[1]),
                         {"bundle_version": 9})

    def test_a_bundle_file_it_cannot_sign_stops_it_at_start(self):
        cases = [("bad.json", "{"), ("list.json", "[]"), ("filter.json", {"cell_params": {"k": {"setup_filter": 300}}}),
                 ("time.json", {"expires_at": "tomorrow"})]
        for name, content in cases:
            with self.subTest(name=name):
                done = subprocess.run([sys.executable, SIM, "--state-dir", self.state, "--bundle",
                                       self.write(name, content)], capture_output=True, timeout=120)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"sim-backend: cannot serve the bundle: ", done.stderr)
                self.assertEqual(done.stdout, b"")


class OtherRequests(Scratch):
    def test_manifest(self):
        backend = self.start()
        self.assertEqual(backend.request("POST", "/api/plugins/manifest", '{"platform":"x86_64-unknown-linux-gnu"}'),
                         (200, b'{"plugins":[]}'))
        self.assertEqual(backend.request("POST", "/api/plugins/manifest", '{"os":1}')[0], 400)
        manifest = '{"plugins":[{"name":"p","version":"1.0.0","available_for_platform":true}]}'
        given = self.start("--manifest", self.write("manifest.json", manifest), state_dir=self.state)
        self.assertEqual(given.request("POST", "/api/plugins/manifest", '{"platform":"x"}'), (200, manifest.encode()))

    def test_earnings_reports_are_accepted_and_recorded(self):
        backend = self.start()
        report = {"date": "2026-12-17", "gross_loss": 4.0, "gross_profit": 10.0, "net_profit": 6.0, "trades": 3}
        status, reply = backend.request("POST", "/api/telemetry/report", json.dumps(report))
        self.assertEqual((status, json.loads(reply)), (200, {"accepted": True, "date": "2026-12-17", "trades": 3}))
        refused = [dict(report, trades=-1), dict(report, date="17.12.2026"), {"date": "2026-12-17"},
                   dict(report, extra=1), dict(report, net_profit="6")]
        for body in refused:
            with self.subTest(body=body):
                status, reply = backend.request("POST", "/api/telemetry/report", json.dumps(body))
                self.assertEqual(status, 400)
                self.assertFalse(json.loads(reply)["accepted"])
        self.assertEqual(backend.request("POST", "/api/telemetry/report", "not json")[0], 400)
        with open(os.path.join(self.state, sim_backend.REPORTS_FILE), encoding="utf-8") as f:
            recorded = [json.loads(line) for line in f]
        self.assertEqual([r["report"] for r in recorded], [report])

    def test_unknown_paths_and_methods(self):
        backend = self.start()
        self.assertEqual(backend.request("GET", "/api/v2/strategy-bundle")[0], 404)
        self.assertEqual(backend.request("POST", "/api/v1/strategy-bundle", "{}")[0], 405)
        self.assertEqual(backend.request("GET", "/api/telemetry/report")[0], 405)


class FaultModes(Scratch):
    def test_error_status_on_every_path(self):
        log = os.path.join(self.dir, "requests.jsonl")
        backend = self.start("--status", "503", "--log-requests", log)
        for method, path in [("GET", "/api/v1/strategy-bundle/version"), ("GET", "/api/v1/strategy-bundle"),
                             ("POST", "/api/plugins/manifest"), ("POST", "/api/telemetry/report")]:
            with self.subTest(path=path):
                status, body = backend.request(method, path, "{}" if method == "POST" else None)
                self.assertEqual((status, json.loads(body)), (503, {"error": "Service Unavailable"}))
        with open(log, encoding="utf-8") as f:
            self.assertEqual(len(f.readlines()), 4)

    def test_silent_reads_and_never_answers(self):
        log = os.path.join(self.dir, "requests.jsonl")
        backend = self.start("--silent", "--log-requests", log)
        with self.assertRaises((socket.timeout, urllib.error.URLError)):
            backend.request("GET", "/api/v1/strategy-bundle/version", timeout=1.0)
        with open(log, encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readline())["path"], "/api/v1/strategy-bundle/version")

    def test_bad_arguments(self):
        for args in (["--status", "42"], ["--status", "500", "--silent"]):
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, SIM, *args], capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    unittest.main()
