"""Self-test of the simulated expert advisor: a tiny TCP server here plays the bridge."""

import contextlib
import io
import json
import os
import queue
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "sim_ea.py")
sys.path.insert(0, HERE)
import sim_ea  # noqa: E402
HEARTBEAT = b'{"type":"heartbeat"}'
TIME_TEXT = re.compile(r"^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}$")
# How long a wait on the simulator (its start, a line, its exit) may take
# before the test fails. Generous, since a busy machine can take seconds to
# start Python; a passing run never waits it out, the wait ends at the event.
WAIT = 120.0


def request_line(request_id, action, **params):
    """A request as the bridge writes it: compact, id and action first, then parameters by key."""
    text = '{"id":%s,"action":%s' % (json.dumps(request_id), json.dumps(action))
    for key in sorted(params):
        text += ",%s:%s" % (json.dumps(key), json.dumps(params[key], separators=(",", ":")))
    return text + "}"


def keys_in_order(raw_object):
    return re.findall(r'"([a-z_A-Z]+)":', raw_object)


def server_text(t):
    return time.strftime("%Y.%m.%d %H:%M:%S", time.gmtime(t))


class Peer:
    """The bridge's side of one accepted connection."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def read_line(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line within %.1fs; have %r" % (timeout, self.buffer[:200]))
            self.conn.settimeout(left)
            try:
                data = self.conn.recv(1 << 20)
            except socket.timeout:
                continue
            if not data:
                raise EOFError(self.buffer)
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def read_reply(self, timeout=WAIT):
        """Next line that is not a heartbeat."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.read_line(max(0.0, deadline - time.monotonic()))
            if line != HEARTBEAT:
                return line

    def send(self, data):
        self.conn.sendall((data if isinstance(data, bytes) else data.encode("utf-8")) + b"\n")

    def ask(self, request_id, action, **params):
        return self.ask_raw(request_line(request_id, action, **params))

    def ask_raw(self, line, timeout=WAIT):
        self.send(line)
        raw = self.read_reply(timeout)
        return raw.decode("utf-8"), json.loads(raw)

    def silent_for(self, seconds):
        """True when nothing but heartbeats arrives for that long."""
        try:
            self.read_reply(seconds)
        except TimeoutError:
            return True
        return False

    def close(self):
        try:
            self.conn.close()
        except OSError:
            pass


class Bridge:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]

    def accept(self, sim=None, timeout=WAIT):
        """The next connection; fails at once when `sim` ends before it connects."""
        deadline = time.monotonic() + timeout
        while not select.select([self.listener], [], [], 0.05)[0]:
            if sim is not None and sim.process.poll() is not None:
                raise AssertionError("the simulator ended with %s before connecting: %s"
                                     % (sim.process.returncode, "\n".join(sim.stderr)))
            if time.monotonic() > deadline:
                raise TimeoutError("no connection within %.0fs" % timeout)
        conn, _ = self.listener.accept()
        conn.settimeout(None)
        return Peer(conn)

    def close(self):
        self.listener.close()


class SimEa:
    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, SIM, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.stderr = []
        self.pumps = [threading.Thread(target=self._pump, args=(self.process.stdout, self.lines.put), daemon=True),
                      threading.Thread(target=self._pump, args=(self.process.stderr, self.stderr.append), daemon=True)]
        for pump in self.pumps:
            pump.start()

    @staticmethod
    def _pump(stream, sink):
        for line in iter(stream.readline, b""):
            sink(line.rstrip(b"\n").decode("utf-8", "replace"))

    def stdout_line(self, timeout=WAIT):
        return self.lines.get(timeout=timeout)

    def wait(self, timeout=WAIT):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class SimEaCase(unittest.TestCase):
    def start(self, *args):
        """Bridge, simulator and the accepted connection; returns them with the registration line."""
        bridge = Bridge()
        self.addCleanup(bridge.close)
        sim = SimEa("--port", str(bridge.port), *args)
        self.addCleanup(sim.stop)
        peer = bridge.accept(sim)
        self.addCleanup(peer.close)
        registration = peer.read_line()
        return bridge, sim, peer, registration


class RegistrationAndHeartbeat(SimEaCase):
    def test_registration_line_and_stdout(self):
        _, sim, _, registration = self.start("--login", "42", "--server", 'Demo "A"\\B',
                                             "--balance", "1234.5", "--symbol", "GBPUSD")
        self.assertEqual(registration,
                         b'{"type":"register","login":42,"server":"Demo \\"A\\"\\\\B",'
                         b'"balance":1234.50,"symbol":"GBPUSD"}')
        self.assertEqual(json.loads(registration)["server"], 'Demo "A"\\B')
        self.assertEqual(sim.stdout_line(), "sim-ea: connected")
        self.assertEqual(sim.stdout_line(), "sim-ea: registered")

    def test_registration_without_symbol(self):
        _, _, _, registration = self.start("--no-symbol")
        self.assertNotIn("symbol", json.loads(registration))

    def test_heartbeats_at_the_period_and_none_when_disabled(self):
        _, _, peer, _ = self.start("--heartbeat-interval", "0.2")
        started = time.monotonic()
        self.assertEqual(peer.read_line(), HEARTBEAT)
        self.assertEqual(peer.read_line(), HEARTBEAT)
        self.assertGreater(time.monotonic() - started, 0.3)
        _, _, quiet, _ = self.start("--heartbeat-interval", "0.1", "--no-heartbeat")
        with self.assertRaises(TimeoutError):
            quiet.read_line(0.3)


class Stopping(SimEaCase):
    def test_repeated_stop_signals_end_it_quietly_with_status_0(self):
        # Ctrl-C reaches every process of the group and scripts/run stops its
        # children again on exit: the later signals land during shutdown.
        for kinds in ([signal.SIGTERM], [signal.SIGTERM, signal.SIGINT]):
            _, sim, _, _ = self.start()
            self.assertEqual(sim.stdout_line(), "sim-ea: connected")
            sent = 0
            deadline = time.monotonic() + WAIT
            while sim.process.poll() is None and time.monotonic() < deadline:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(sim.process.pid, kinds[sent % len(kinds)])
                sent += 1
                time.sleep(0.0005)
            self.assertEqual(sim.wait(), 0, "after %d signals" % sent)
            for pump in sim.pumps:
                pump.join(WAIT)  # every line it wrote is read
            self.assertNotIn("Traceback", "\n".join(sim.stderr))


class Actions(SimEaCase):
    def setUp(self):
        _, self.sim, self.peer, _ = self.start(
            "--symbols", "EURUSD,GBPUSD,XAUUSD,XAUUSDm,US30,ABCDEFGHIJKLMNOP", "--gmt-offset", "7200")

    def test_ping_unknown_and_short_lines(self):
        self.peer.send("ab")
        self.peer.send("   ")
        self.assertEqual(self.peer.ask("r1", "ping")[0], '{"id":"r1","success":true,"data":"pong"}')
        self.assertEqual(self.peer.ask("r2", "fly")[0],
                         '{"id":"r2","success":false,"error":"Unknown action: fly"}')
        self.assertEqual(self.peer.ask_raw('{"id":"r3"}')[0],
                         '{"id":"r3","success":false,"error":"Unknown action: "}')

    def test_symbols_and_symbol_info(self):
        raw, reply = self.peer.ask("s", "get_symbols")
        self.assertEqual(reply["data"], ["EURUSD", "GBPUSD", "XAUUSD", "XAUUSDm", "US30"])
        raw, reply = self.peer.ask("i", "get_symbol_info", symbol="US30")
        self.assertEqual(keys_in_order(raw), ["id", "success", "data", "name", "bid", "ask", "spread",
                                              "digits", "trade_mode", "volume_min", "volume_max",
                                              "volume_step"])
        self.assertRegex(raw, r'"bid":\d+\.\d{5},"ask":\d+\.\d{5},"spread":\d+,"digits":1,'
                              r'"trade_mode":4,"volume_min":0\.10,"volume_max":100\.00,"volume_step":0\.10}')
        info = reply["data"]
        self.assertGreater(info["ask"], info["bid"])
        self.assertEqual(self.peer.ask("j", "get_symbol_info", symbol="NOPE")[0],
                         '{"id":"j","success":false,"error":"Symbol not found: NOPE"}')

    def test_candles_shape_order_and_limits(self):
        before = time.time()
        raw, reply = self.peer.ask("c", "get_candles", symbol="EURUSD", timeframe="1h", count=5, start_pos=0)
        after = time.time()
        bars = reply["data"]
        self.assertEqual(len(bars), 5)
        self.assertEqual(keys_in_order(raw)[3:9], ["time", "open", "high", "low", "close", "tickVolume"])
        self.assertRegex(raw, r'"open":\d+\.\d{5},"high":\d+\.\d{5},"low":\d+\.\d{5},"close":\d+\.\d{5},'
                              r'"tickVolume":\d+}')
        for bar in bars:
            self.assertRegex(bar["time"], TIME_TEXT)
            self.assertLessEqual(bar["low"], min(bar["open"], bar["close"]))
            self.assertGreaterEqual(bar["high"], max(bar["open"], bar["close"]))
        self.assertEqual(sorted(b["time"] for b in bars), [b["time"] for b in bars])
        # The newest bar is the current hour on the server's clock (GMT + 2 h).
        current = {server_text((int(t) + 7200) // 3600 * 3600) for t in (before, after)}
        self.assertIn(bars[-1]["time"], current)

        self.assertEqual(len(self.peer.ask("d", "get_candles", symbol="EURUSD", timeframe="1h",
                                           count=0, start_pos=0)[1]["data"]), 100)
        big = self.peer.ask("e", "get_candles", symbol="EURUSD", timeframe="1m", count=60000, start_pos=-5)
        self.assertEqual(len(big[1]["data"]), 50000)
        self.assertEqual(self.peer.ask("f", "get_candles", symbol="EURUSD", timeframe="1d",
                                       count=10, start_pos=10 ** 6)[0],
                         '{"id":"f","success":false,"error":"Failed to get candles for EURUSD"}')
        self.assertEqual(self.peer.ask("g", "get_candles", symbol="NOPE", timeframe="1d", count=10)[1]["error"],
                         "Failed to get candles for NOPE")

    def test_timeframe_names_and_paging(self):
        def times(timeframe):
            bars = self.peer.ask("t", "get_candles", symbol="XAUUSD", timeframe=timeframe,
                                 count=3, start_pos=1)[1]["data"]
            stamps = [time.mktime(time.strptime(b["time"], "%Y.%m.%d %H:%M:%S")) for b in bars]
            return stamps[1] - stamps[0]
        self.assertEqual(times("15M"), 900)
        self.assertEqual(times("7m"), 3600)
        self.assertEqual(times("1w"), 604800)
        whole = self.peer.ask("a", "get_candles", symbol="XAUUSD", timeframe="1d", count=20, start_pos=1)[1]["data"]
        newer = self.peer.ask("b", "get_candles", symbol="XAUUSD", timeframe="1d", count=10, start_pos=1)[1]["data"]
        older = self.peer.ask("c", "get_candles", symbol="XAUUSD", timeframe="1d", count=10, start_pos=11)[1]["data"]
        self.assertEqual(older + newer, whole)

    def test_numbers_read_as_the_real_program_reads_them(self):
        # A blank after the colon is skipped; an exponent is not read; a quoted count reads as 0.
        spaced = '{"id":"n1","action":"get_candles","count": 3,"start_pos":1,"symbol":"EURUSD","timeframe":"1d"}'
        self.assertEqual(len(self.peer.ask_raw(spaced)[1]["data"]), 3)
        exponent = '{"id":"n2","action":"get_candles","count":2e1,"start_pos":1,"symbol":"EURUSD","timeframe":"1d"}'
        self.assertEqual(len(self.peer.ask_raw(exponent)[1]["data"]), 2)
        quoted = '{"id":"n3","action":"get_candles","count":"3","start_pos":1,"symbol":"EURUSD","timeframe":"1d"}'
        self.assertEqual(len(self.peer.ask_raw(quoted)[1]["data"]), 100)

    def test_order_position_close_and_account(self):
        raw, reply = self.peer.ask("o1", "send_order", symbol="EURUSD", type="buy", order_type="buy",
                                   volume=0.037, stop_loss=0, take_profit=0)
        self.assertRegex(raw, r'^\{"id":"o1","success":true,"data":\{"ticket":(\d+),"order_id":"\1",'
                              r'"price":\d+\.\d{5},"volume":0\.04\}\}$')
        ticket = reply["data"]["ticket"]
        raw, reply = self.peer.ask("p", "get_positions")
        self.assertEqual(keys_in_order(raw)[3:], ["ticket", "symbol", "type", "volume", "price", "sl", "tp",
                                                  "profit"])
        self.assertEqual([(p["ticket"], p["symbol"], p["type"], p["volume"]) for p in reply["data"]],
                         [(ticket, "EURUSD", "buy", 0.04)])
        raw, reply = self.peer.ask("a", "get_account_info")
        self.assertEqual(keys_in_order(raw)[3:], ["login", "leverage", "balance", "equity", "margin",
                                                  "margin_free", "margin_level", "profit", "server",
                                                  "currency", "name", "company"])
        account = reply["data"]
        self.assertEqual(account["balance"], 10000.0)
        self.assertGreater(account["margin"], 0)
        self.assertAlmostEqual(account["equity"], account["balance"] + account["profit"], places=1)

        raw, reply = self.peer.ask("c1", "close_position", symbol="EURUSD", ticket=ticket)
        self.assertRegex(raw, r'"data":\{"ticket":%d,"closed":true,"profit":-?\d+\.\d{2},"swap":0\.00\}' % ticket)
        # Opened at the ask and closed at the bid right away: the spread is lost.
        self.assertLess(reply["data"]["profit"], 0)
        balance = self.peer.ask("a2", "get_account_info")[1]["data"]["balance"]
        self.assertAlmostEqual(balance, 10000.0 + reply["data"]["profit"], places=2)
        self.assertEqual(self.peer.ask("c2", "close_position", symbol="EURUSD", ticket=ticket)[1]["error"],
                         "No position found for ticket %d / symbol EURUSD" % ticket)
        self.assertEqual(self.peer.ask("p2", "get_positions")[0], '{"id":"p2","success":true,"data":[]}')

    def test_close_by_symbol_and_partial_close(self):
        sell = self.peer.ask("o", "send_order", symbol="GBPUSD", type="sell", volume=0.1,
                             stop_loss=0, take_profit=0)[1]["data"]["ticket"]
        reply = self.peer.ask("c", "close_position", symbol="GBPUSD", ticket=5)[1]
        self.assertEqual((reply["data"]["ticket"], reply["data"]["closed"]), (sell, True))
        gold = self.peer.ask("o2", "send_order", symbol="XAUUSD", type="buy", volume=0.1,
                             stop_loss=0, take_profit=0)[1]["data"]["ticket"]
        raw, reply = self.peer.ask("cp", "close_partial", ticket=gold, volume=0.04)
        self.assertRegex(raw, r'"data":\{"ticket":%d,"closed_volume":0\.04,"remaining_volume":0\.06,'
                              r'"profit":-?\d+\.\d{2}\}' % gold)
        self.assertEqual(self.peer.ask("p", "get_positions")[1]["data"][0]["volume"], 0.06)
        self.assertEqual(self.peer.ask("cq", "close_partial", ticket=7, volume=1)[1]["error"],
                         "No position found for ticket 7")

    def test_order_failures(self):
        cases = [
            (dict(symbol="EURUSD", type="hold", volume=0.1), "Unknown order type: hold"),
            (dict(symbol="EURUSD", type="buy", volume=100), "Order failed: not enough money (code: 10019)"),
            (dict(symbol="EURUSD", type="buy", volume=0.1, stop_loss=5.0), "Order failed: invalid stops (code: 10016)"),
            (dict(symbol="NOPE", type="buy", volume=0.1), "Order failed: invalid request (code: 10013)"),
        ]
        for params, error in cases:
            with self.subTest(params=params):
                reply = self.peer.ask("x", "send_order", **params)[1]
                self.assertEqual((reply["success"], reply["error"]), (False, error))
        self.assertEqual(self.peer.ask("p", "get_positions")[1]["data"], [])

    def test_calendar(self):
        raw, reply = self.peer.ask("k", "get_calendar_events", hours_ahead=72, hours_back=72)
        data = reply["data"]
        self.assertEqual(list(data), ["gmt_offset", "events"])
        self.assertEqual(data["gmt_offset"], 7200)
        self.assertGreater(len(data["events"]), 5)
        for event in data["events"]:
            self.assertEqual(list(event), ["time", "currency", "impact", "name", "actual", "forecast", "previous"])
            self.assertRegex(event["time"], TIME_TEXT)
            self.assertIn(event["impact"], ("low", "medium", "high"))
        self.assertRegex(raw, r'"forecast":(null|-?\d+\.\d{3}),')

    def test_drawing(self):
        waves = dict(symbol="EURUSD",
                     waves=[dict(degree="minor", is_high=True, label="(iv)", price=1.1, time="2024.01.15 10:00:00"),
                            dict(degree="minor", is_high=False, label="", price=1.1, time="2024.01.15 10:00:00")],
                     fib_levels=[dict(color="gold", label="61.8%", price=1.09, style="dash", width=1)],
                     trendlines=[dict(color="red", price1=0, price2=1.1, style="solid", time1="a", time2="b"),
                                 dict(color="red", price1=1.0, price2=1.1, style="solid", time1="a", time2="b")],
                     golden_zone=dict(price_high=1.1, price_low=1.0, time_end="b", time_start="a"))
        self.assertEqual(self.peer.ask("w", "draw_waves", **waves)[1]["data"], {"drawn": 6, "cleared": 0})
        self.assertEqual(self.peer.ask("w2", "draw_waves", **dict(waves, golden_zone=None))[1]["data"],
                         {"drawn": 3, "cleared": 6})
        self.assertEqual(self.peer.ask("cw", "clear_waves")[0], '{"id":"cw","success":true,"data":{"cleared":3}}')
        marker = dict(action="buy", lot_size=0.1, marker_type="entry", price=1.1, profit=None, reason=None,
                      stop_loss=1.0, strategy="s", take_profit=None, time="2024.01.15 10:00:00",
                      trade_id="abcdefghij")
        trades = dict(symbol="EURUSD", markers=[marker, dict(marker, marker_type="exit", profit=5.0)],
                      connectors=[dict(entry_price=1.1, entry_time="a", exit_price=1.2, exit_time="b",
                                       is_win=True, trade_id="abcdefghij")])
        self.assertEqual(self.peer.ask("t", "draw_trades", **trades)[1]["data"], {"drawn": 5, "cleared": 0})
        self.assertEqual(self.peer.ask("ct", "clear_trades")[1]["data"], {"cleared": 5})


class FaultModes(SimEaCase):
    def test_old_ea_does_not_know_the_drawing_actions(self):
        _, _, peer, _ = self.start("--old-ea")
        for action in ("draw_waves", "clear_waves", "draw_trades", "clear_trades"):
            self.assertEqual(peer.ask("d", action, symbol="EURUSD")[0],
                             '{"id":"d","success":false,"error":"Unknown action: %s"}' % action)
        self.assertEqual(peer.ask("p", "ping")[1]["data"], "pong")

    def test_a_program_older_than_close_partial_does_not_know_it(self):
        _, _, peer, _ = self.start("--no-close-partial")
        ticket = peer.ask("o", "send_order", symbol="XAUUSD", type="buy", volume=0.03,
                          stop_loss=0, take_profit=0)[1]["data"]["ticket"]
        self.assertEqual(peer.ask("cp", "close_partial", ticket=ticket, volume=0.01)[0],
                         '{"id":"cp","success":false,"error":"Unknown action: close_partial"}')
        self.assertEqual(peer.ask("p", "get_positions")[1]["data"][0]["volume"], 0.03)
        self.assertTrue(peer.ask("c", "close_position", symbol="XAUUSD", ticket=ticket)[1]["success"])

    def test_calendar_failure_no_money_and_order_without_ticket(self):
        _, _, peer, _ = self.start("--calendar-fail", "--no-money")
        error = peer.ask("k", "get_calendar_events", hours_ahead=6, hours_back=1)[1]["error"]
        self.assertRegex(error, r"^CalendarValueHistory failed: \d+$")
        error = peer.ask("o", "send_order", symbol="EURUSD", type="buy", volume=0.01)[1]["error"]
        self.assertIn("not enough money", error)
        self.assertIn("10019", error)
        _, _, peer, _ = self.start("--order-without-ticket")
        data = peer.ask("o", "send_order", symbol="EURUSD", type="sell", volume=0.01)[1]["data"]
        self.assertEqual(sorted(data), ["price", "volume"])
        self.assertEqual(len(peer.ask("p", "get_positions")[1]["data"]), 1)

    def test_delay_never_reply_and_stop_reading(self):
        _, _, peer, _ = self.start("--reply-delay", "0.2")
        started = time.monotonic()
        peer.ask("p", "ping")
        self.assertGreaterEqual(time.monotonic() - started, 0.2)
        for flag in ("--never-reply", "--stop-reading"):
            with self.subTest(flag=flag):
                # The sim drops a link after three periods without a send, so
                # a short period fails whenever a loaded machine stalls it.
                _, _, peer, _ = self.start(flag, "--heartbeat-interval", "0.5")
                peer.send(request_line("p", "ping"))
                self.assertTrue(peer.silent_for(0.3))
                self.assertEqual(peer.read_line(2), HEARTBEAT)

    def test_junk_split_and_merged_writes_keep_the_reply_whole(self):
        _, _, peer, _ = self.start("--junk-lines", "--split-writes", "--merge-writes")
        peer.send(request_line("r1", "ping"))
        seen = []
        while True:
            line = peer.read_line()
            seen.append(line)
            if line.startswith(b'{"id"'):
                break
        self.assertEqual(seen[-1], b'{"id":"r1","success":true,"data":"pong"}')
        self.assertEqual(seen[-2], HEARTBEAT)
        self.assertIn(b"\xff\xfe not utf-8 \x80", seen)
        self.assertIn(b"   ", seen)

    def test_reply_without_newline_then_close(self):
        _, sim, peer, _ = self.start("--no-newline-then-close", "--once")
        peer.send(request_line("r1", "ping"))
        with self.assertRaises(EOFError) as ended:
            peer.read_line()
        self.assertEqual(ended.exception.args[0], b'{"id":"r1","success":true,"data":"pong"}')
        peer.close()
        self.assertEqual(sim.wait(), 0)
        self.assertEqual([sim.stdout_line() for _ in range(3)],
                         ["sim-ea: connected", "sim-ea: registered", "sim-ea: disconnected"])

    def test_request_log_holds_every_line_raw(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "requests.log")
            _, _, peer, _ = self.start("--log-requests", path)
            peer.send(b'{"id":"a","action":"ping"}\r')
            self.assertEqual(peer.read_reply(), b'{"id":"a","success":true,"data":"pong"}')
            peer.send(b"")
            peer.ask("b", "get_symbol_info", symbol="EURUSD")
            with open(path, "rb") as log:
                self.assertEqual(log.read(), b'{"id":"a","action":"ping"}\r\n\n'
                                             b'{"id":"b","action":"get_symbol_info","symbol":"EURUSD"}\n')

    def test_reconnects_after_the_bridge_closes_and_once_exits(self):
        bridge, sim, peer, first = self.start("--reconnect-interval", "0.2", "--login", "7")
        peer.close()
        again = bridge.accept(sim)
        self.addCleanup(again.close)
        self.assertEqual(again.read_line(), first)
        self.assertEqual([sim.stdout_line() for _ in range(5)],
                         ["sim-ea: connected", "sim-ea: registered", "sim-ea: disconnected",
                          "sim-ea: connected", "sim-ea: registered"])
        _, once, peer, _ = self.start("--once")
        peer.close()
        self.assertEqual(once.wait(), 0)


class Determinism(SimEaCase):
    def candles(self, seed, timeframe, count):
        _, sim, peer, _ = self.start("--seed", seed)
        bars = peer.ask("c", "get_candles", symbol="EURUSD", timeframe=timeframe, count=count, start_pos=1)[1]["data"]
        sim.stop()
        return bars

    def test_same_seed_same_candles_other_seed_other_candles(self):
        first = self.candles("7", "1d", 30)
        self.assertEqual(self.candles("7", "1d", 30), first)
        self.assertNotEqual([b["close"] for b in self.candles("8", "1d", 30)], [b["close"] for b in first])

    def test_periods_share_one_price_path(self):
        daily = self.candles("7", "1d", 1)[0]
        hourly = {b["time"]: b for b in self.candles("7", "1h", 60)}
        self.assertEqual(hourly[daily["time"]]["open"], daily["open"])


class Proxy(unittest.TestCase):
    def test_sends_one_request_and_prints_the_reply_line(self):
        bridge = Bridge()
        self.addCleanup(bridge.close)
        sim = SimEa("--proxy", "--port", str(bridge.port), "--token", "abc", "--id", "p7",
                    "--action", "get_candles", "--params", '{"symbol":"EURUSD","count":5}')
        self.addCleanup(sim.stop)
        peer = bridge.accept(sim)
        self.addCleanup(peer.close)
        self.assertEqual(peer.read_line(),
                         b'{"type":"proxy_request","id":"p7","action":"get_candles","token":"abc",'
                         b'"symbol":"EURUSD","count":5}')
        # A request the bridge routes to this connection is not the answer.
        peer.send(b'{"id":"req_1","action":"get_symbols"}')
        peer.send(b'{"data":5,"error":null,"id":"p7","success":true}')
        self.assertEqual(sim.stdout_line(), '{"data":5,"error":null,"id":"p7","success":true}')
        self.assertEqual(sim.wait(), 0)

    def test_no_reply_within_the_time_out(self):
        bridge = Bridge()
        self.addCleanup(bridge.close)
        sim = SimEa("--proxy", "--port", str(bridge.port), "--timeout", "0.3")
        self.addCleanup(sim.stop)
        peer = bridge.accept(sim)
        self.addCleanup(peer.close)
        self.assertEqual(json.loads(peer.read_line()), {"type": "proxy_request", "id": "p1", "action": "ping"})
        self.assertEqual(sim.wait(), 3)
        self.assertEqual(sim.stdout_line(), "sim-ea: no reply")


class InProcess(unittest.TestCase):
    """The reading rules and the broker, without a socket and on a fixed clock."""

    def terminal(self, *args, now=1_700_000_000):
        self.now = now
        return sim_ea.Terminal(sim_ea.parse_args(list(args)), clock=lambda: self.now)

    def test_substring_reading(self):
        line = '{"id":"r1","action":"x","m":[{"action":"inner","n":7}],"n": -1.5e3,"t":"a\\"b","f":true}'
        cases = [
            (sim_ea.ea_string, "id", "r1"),
            (sim_ea.ea_string, "missing", ""),
            (sim_ea.ea_string, "t", "a\\"),
            (sim_ea.ea_number, "n", 7.0),
            (sim_ea.ea_number, "f", 0.0),
            (sim_ea.ea_number, "missing", 0.0),
        ]
        for reader, key, expected in cases:
            with self.subTest(key=key):
                self.assertEqual(reader(line, key), expected)
        self.assertEqual(sim_ea.ea_number('{"n": -1.5e3}', "n"), -1.5)
        self.assertEqual(sim_ea.ea_number('{"n":1-2}', "n"), 1.0)
        body, count = sim_ea.ea_array('{"a":[{"x":[1]},{"y":{"z":2}}],"b":1}', "a")
        self.assertEqual((count, sim_ea.ea_nth_object(body, 1), sim_ea.ea_nth_object(body, 2)),
                         (2, '{"y":{"z":2}}', ""))
        self.assertEqual(sim_ea.ea_array('{"a":[{}]}', "a"), ("", 0))
        self.assertEqual(sim_ea.to_int(1e20), -2 ** 31)
        self.assertEqual(sim_ea.to_int(-7.9), -7)

    def test_empty_calendar_window_is_a_bare_array(self):
        terminal = self.terminal()
        for hour in range(48):
            self.now = 1_700_000_000 + hour * 3600
            ok, data = terminal.get_calendar_events('{"hours_ahead":1,"hours_back":1}')
            if data == "[]":
                self.assertTrue(ok)
                return
        self.fail("no empty two-hour window in two days")

    def test_stop_and_target_close_positions_when_reached(self):
        terminal = self.terminal("--symbols", "EURUSD")
        bid = terminal.symbol("EURUSD").bid(self.now)
        reply = terminal.process(request_line("o", "send_order", symbol="EURUSD", type="buy", volume=0.1,
                                              stop_loss=round(bid - 0.0010, 5), take_profit=round(bid + 0.0010, 5)))
        self.assertIn('"success":true', reply)
        for _ in range(24 * 60):
            self.now += 60
            if json.loads(terminal.process(request_line("p", "get_positions")))["data"] == []:
                break
        else:
            self.fail("neither stop nor target reached in a day")
        balance = json.loads(terminal.process(request_line("a", "get_account_info")))["data"]["balance"]
        # 10 pips on 0.1 lot is 10 USD, less the 1.2 pip spread paid at the open.
        self.assertIn(round(balance - 10000.0, 2), (-11.2, 8.8))



def falling_series(first_time, count, first_close=1.1199, step=0.0001):
    """Bars a minute apart, each closing `step` below the last, every true range 0.0010."""
    bars = []
    previous = round(first_close + step, 5)
    for i in range(count):
        close = round(first_close - step * i, 5)
        bars.append({"time": server_text(first_time + 60 * i), "open": previous,
                     "high": round(previous + 0.00045, 5), "low": round(close - 0.00045, 5), "close": close})
        previous = close
    return bars


# 2025-03-04 13:00:00.
SERIES_START = 1741093200


class Scenario(unittest.TestCase):
    """Candle files, pinned account figures and the one-shot faults, in process on a fixed clock."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.now = 1_800_000_000

    def candle_file(self, document):
        path = os.path.join(self.folder, "candles-%d.json" % len(os.listdir(self.folder)))
        with open(path, "w") as f:
            json.dump(document, f)
        return path

    def terminal(self, *args, series=None):
        if series is not None:
            args = ("--candles", self.candle_file(series)) + args
        return sim_ea.Terminal(sim_ea.parse_args(["--symbols", "GBPUSD", *args]), clock=lambda: self.now)

    def ask(self, terminal, action, **params):
        return json.loads(terminal.process(request_line("r", action, **params)))

    def test_series_served_from_the_file_newest_last(self):
        terminal = self.terminal(series={"EURUSD": {"1M": falling_series(SERIES_START, 200)}})
        raw = terminal.process(request_line("c", "get_candles", symbol="EURUSD", timeframe="1m", count=3, start_pos=0))
        self.assertEqual(raw, '{"id":"c","success":true,"data":['
                              '{"time":"2025.03.04 16:17:00","open":1.10030,"high":1.10075,"low":1.09975,'
                              '"close":1.10020,"tickVolume":1},'
                              '{"time":"2025.03.04 16:18:00","open":1.10020,"high":1.10065,"low":1.09965,'
                              '"close":1.10010,"tickVolume":1},'
                              '{"time":"2025.03.04 16:19:00","open":1.10010,"high":1.10055,"low":1.09955,'
                              '"close":1.10000,"tickVolume":1}]}')
        cases = [  # count, start_pos -> number of bars, newest close
            (0, 0, 100, 1.1),
            (500, 0, 200, 1.1),
            (5, 2, 5, 1.1002),
            (5, 198, 2, 1.1198),
            (5, -3, 5, 1.1),
        ]
        for count, start_pos, n, newest in cases:
            with self.subTest(count=count, start_pos=start_pos):
                bars = self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1m",
                                count=count, start_pos=start_pos)["data"]
                self.assertEqual((len(bars), bars[-1]["close"]), (n, newest))
        self.assertEqual(self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1m", count=5,
                                  start_pos=200)["error"], "Failed to get candles for EURUSD")
        # Other periods of the symbol still come from the generated path; the symbol joins the Market Watch.
        self.assertEqual(len(self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1h", count=4)["data"]), 4)
        self.assertEqual(self.ask(terminal, "get_symbols")["data"], ["GBPUSD", "EURUSD"])
        info = self.ask(terminal, "get_symbol_info", symbol="EURUSD")["data"]
        self.assertEqual((info["bid"], info["ask"], info["spread"]), (1.1, 1.1, 0))

    def test_bad_candle_files_are_refused_at_start(self):
        good = {"time": "2025.03.04 13:00:00", "open": 1, "high": 2, "low": 0.5, "close": 1.5}
        cases = [
            ([1, 2], "the file must hold an object of symbols"),
            ({"EURUSD": {"7x": [good]}}, "unknown timeframe '7x'"),
            ({"EURUSD": {"1m": [good, good]}}, "bar times must rise (2025.03.04 13:00:00 after 2025.03.04 13:00:00)"),
            ({"EURUSD": {"1m": [dict(good, close="1.5")]}}, "needs a finite number 'close'"),
            ({"EURUSD": {"1m": [dict(good, time="2025-03-04T13:00:00Z")]}}, "is not YYYY.MM.DD HH:MM:SS"),
        ]
        for document, text in cases:
            with self.subTest(text=text):
                path = self.candle_file(document)
                errors = io.StringIO()
                with self.assertRaises(SystemExit) as exited, contextlib.redirect_stderr(errors):
                    sim_ea.parse_args(["--candles", path])
                self.assertEqual(exited.exception.code, 2)
                self.assertIn("--candles %s: " % path, errors.getvalue())
                self.assertIn(text, errors.getvalue())
        # Whole seconds are a time too.
        terminal = self.terminal(series={"X": {"1d": [dict(good, time=86400)]}})
        self.assertEqual(self.ask(terminal, "get_candles", symbol="X", timeframe="1d", count=1)["data"][0]["time"],
                         "1970.01.02 00:00:00")

    def test_appended_bars_move_the_price_and_a_same_time_bar_replaces(self):
        terminal = self.terminal(series={"EURUSD": {"1m": falling_series(SERIES_START, 100)}})
        terminal.append_bar("EURUSD", "1m", {"time": "2025.03.04 14:40:00", "open": 1.11, "high": 1.12,
                                             "low": 1.1, "close": 1.115})
        self.assertEqual(self.ask(terminal, "get_symbol_info", symbol="EURUSD")["data"]["bid"], 1.115)
        terminal.append_bar("EURUSD", "1m", {"time": "2025.03.04 14:40:00", "open": 1.11, "high": 1.12,
                                             "low": 1.1, "close": 1.105, "tickVolume": 9})
        bars = self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1m", count=2)["data"]
        self.assertEqual([(b["time"], b["close"], b["tickVolume"]) for b in bars],
                         [("2025.03.04 14:39:00", 1.11, 1), ("2025.03.04 14:40:00", 1.105, 9)])
        with self.assertRaisesRegex(ValueError, "is before the newest bar 2025.03.04 14:40:00"):
            terminal.append_bar("EURUSD", "1m", {"time": "2025.03.04 14:00:00", "open": 1, "high": 1,
                                                 "low": 1, "close": 1})

    def test_positions_valued_at_the_last_close_and_exits_left_to_the_engine(self):
        for flags, open_after in (((), False), (("--no-auto-close",), True)):
            with self.subTest(flags=flags):
                terminal = self.terminal(*flags, series={"EURUSD": {"1m": falling_series(SERIES_START, 200)}})
                order = self.ask(terminal, "send_order", symbol="EURUSD", type="buy", volume=0.1,
                                 stop_loss=1.099, take_profit=0)
                self.assertEqual(order["data"]["price"], 1.1)
                terminal.append_bar("EURUSD", "1m", {"time": "2025.03.04 16:20:00", "open": 1.1,
                                                     "high": 1.1, "low": 1.098, "close": 1.098})
                positions = self.ask(terminal, "get_positions")["data"]
                self.assertEqual(bool(positions), open_after)
                account = self.ask(terminal, "get_account_info")["data"]
                if open_after:
                    # 20 points on 0.1 lot of EURUSD: 20 USD, at the last close.
                    self.assertEqual(positions[0]["profit"], -20.0)
                    self.assertEqual((account["balance"], account["equity"]), (10000.0, 9980.0))
                else:
                    self.assertEqual(account["balance"], 9990.0)

    def test_pinned_account_figures_and_leverage(self):
        terminal = self.terminal("--equity", "2500", "--margin-level", "150.5", "--leverage", "30")
        account = self.ask(terminal, "get_account_info")["data"]
        self.assertEqual((account["equity"], account["margin_free"], account["margin_level"], account["leverage"]),
                         (2500.0, 10000.0, 150.5, 30))
        terminal.pin_account({"margin_free": 12.5, "equity": None, "leverage": 500})
        account = self.ask(terminal, "get_account_info")["data"]
        self.assertEqual((account["equity"], account["margin_free"], account["leverage"]), (10000.0, 12.5, 500))
        # Orders are checked against the free margin reported.
        self.assertEqual(self.ask(terminal, "send_order", symbol="GBPUSD", type="buy", volume=1)["error"],
                         "Order failed: not enough money (code: 10019)")
        for figures, text in (({"leverage": 0}, "leverage must be a whole number above 0"),
                              ({"equity": "1"}, "equity must be a number or null"),
                              ({"balance": 1}, "unknown account figure 'balance'")):
            with self.assertRaisesRegex(ValueError, re.escape(text)):
                terminal.pin_account(figures)

    def test_one_shot_faults_drop_and_calendar(self):
        terminal = self.terminal()
        ticket = self.ask(terminal, "send_order", symbol="GBPUSD", type="sell", volume=0.1)["data"]["ticket"]
        terminal.fail_next_close = True
        self.assertEqual(self.ask(terminal, "close_position", symbol="GBPUSD", ticket=ticket)["error"],
                         "No position found for ticket %d / symbol GBPUSD" % ticket)
        self.assertTrue(self.ask(terminal, "close_partial", ticket=ticket, volume=0.05)["success"])
        terminal.fail_next_close = True
        self.assertEqual(self.ask(terminal, "close_partial", ticket=ticket, volume=0.01)["error"],
                         "No position found for ticket %d" % ticket)
        self.assertEqual(len(self.ask(terminal, "get_positions")["data"]), 1)
        terminal.refuse_next_order = "Order failed: market closed (code: 10018)"
        self.assertEqual(self.ask(terminal, "send_order", symbol="GBPUSD", type="buy", volume=0.1)["error"],
                         "Order failed: market closed (code: 10018)")
        self.assertTrue(self.ask(terminal, "send_order", symbol="GBPUSD", type="buy", volume=0.1)["success"])
        terminal.drop_ticket(ticket)
        self.assertNotIn(ticket, [p["ticket"] for p in self.ask(terminal, "get_positions")["data"]])
        with self.assertRaisesRegex(ValueError, "no position with ticket %d" % ticket):
            terminal.drop_ticket(ticket)

        server_now = self.now + 7200
        terminal.set_calendar([
            {"time": server_now + 1800, "currency": "USD", "impact": "high", "name": "Non-Farm Payrolls",
             "actual": None, "forecast": 180, "previous": 175.5},
            {"time": server_text(server_now - 600), "currency": "EUR", "impact": "medium", "name": "PMI",
             "actual": 50.1, "forecast": None, "previous": None},
            {"time": server_now + 10 * 3600, "currency": "USD", "impact": "high", "name": "Later",
             "actual": None, "forecast": None, "previous": None},
        ])
        raw = terminal.process(request_line("k", "get_calendar_events", hours_ahead=4, hours_back=1))
        self.assertEqual(raw, '{"id":"k","success":true,"data":{"gmt_offset":7200,"events":['
                              '{"time":"%s","currency":"EUR","impact":"medium","name":"PMI","actual":50.100,'
                              '"forecast":null,"previous":null},'
                              '{"time":"%s","currency":"USD","impact":"high","name":"Non-Farm Payrolls",'
                              '"actual":null,"forecast":180.000,"previous":175.500}]}}'
                         % (server_text(server_now - 600), server_text(server_now + 1800)))
        terminal.set_calendar([])
        self.assertEqual(self.ask(terminal, "get_calendar_events", hours_ahead=4, hours_back=1)["data"], [])


class ControlPort(SimEaCase):
    def control(self, port, *commands):
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as conn:
            answers = []
            reader = conn.makefile("rb")
            for command in commands:
                conn.sendall((command if isinstance(command, str) else json.dumps(command)).encode() + b"\n")
                answers.append(json.loads(reader.readline()))
            return answers

    def test_controls_take_effect_before_they_are_answered(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "candles.json")
            with open(path, "w") as f:
                json.dump({"EURUSD": {"1m": falling_series(SERIES_START, 120)}}, f)
            log = os.path.join(folder, "requests.log")
            bridge, sim, peer, _ = self.start("--control-port", "0", "--candles", path, "--log-requests", log,
                                              "--reconnect-interval", "0.2")
            first = sim.stdout_line()
            self.assertRegex(first, r"^sim-ea: control port \d+$")
            port = int(first.rsplit(" ", 1)[1])
            bar = {"time": "2025.03.04 15:00:00", "open": 1.108, "high": 1.109, "low": 1.107, "close": 1.1085}
            self.assertEqual(self.control(port, {"command": "append_bar", "symbol": "EURUSD", "timeframe": "1m",
                                                 "bar": bar},
                                          {"command": "set_account", "equity": 900},
                                          {"command": "refuse_next_order", "error": "Trading disabled"},
                                          {"command": "fail_next_close"},
                                          {"command": "set_calendar", "events": []},
                                          {"command": "drop_ticket", "ticket": 5},
                                          {"command": "fly"},
                                          "[1]", "not json"),
                             [{"ok": True}] * 5 + [
                                 {"ok": False, "error": "drop_ticket: no position with ticket 5"},
                                 {"ok": False, "error": "unknown control 'fly'"},
                                 {"ok": False, "error": "a control must be a JSON object"},
                                 {"ok": False, "error": "not a JSON line"}])
            self.assertEqual(peer.ask("c", "get_candles", symbol="EURUSD", timeframe="1m", count=1)[1]["data"],
                             [dict(bar, tickVolume=1)])
            self.assertEqual(peer.ask("a", "get_account_info")[1]["data"]["equity"], 900.0)
            self.assertEqual(peer.ask("o", "send_order", symbol="EURUSD", type="buy", volume=0.1)[1]["error"],
                             "Trading disabled")
            self.assertEqual(peer.ask("x", "close_position", symbol="EURUSD", ticket=3)[1]["error"],
                             "No position found for ticket 3 / symbol EURUSD")
            self.assertEqual(self.control(port, {"command": "disconnect"}), [{"ok": True}])
            with self.assertRaises(EOFError):
                peer.read_line()
            again = bridge.accept(sim)
            self.addCleanup(again.close)
            again.read_line()
            self.assertEqual([sim.stdout_line() for _ in range(5)],
                             ["sim-ea: connected", "sim-ea: registered", "sim-ea: disconnected",
                              "sim-ea: connected", "sim-ea: registered"])
            with open(log) as f:
                self.assertEqual([json.loads(line)["action"] for line in f],
                                 ["get_candles", "get_account_info", "send_order", "close_position"])

    def test_open_position_answers_the_ticket_of_a_position_the_expert_then_holds(self):
        _, sim, peer, _ = self.start("--control-port", "0", "--symbols", "EURUSD")
        port = int(sim.stdout_line().rsplit(" ", 1)[1])
        opened = self.control(port, {"command": "open_position", "symbol": "EURUSD", "type": "sell", "volume": 0.2},
                              {"command": "open_position", "symbol": "EURUSD", "type": "hold", "volume": 0.1})
        self.assertEqual(opened[1], {"ok": False, "error": "open_position: Unknown order type: hold"})
        ticket, price = opened[0]["ticket"], opened[0]["price"]
        self.assertEqual(opened[0], {"ok": True, "ticket": ticket, "order_id": str(ticket), "price": price, "volume": 0.2})
        held = peer.ask("p", "get_positions")[1]["data"]
        self.assertEqual([(p["ticket"], p["symbol"], p["type"], p["volume"], p["price"]) for p in held],
                         [(ticket, "EURUSD", "sell", 0.2, price)])
        self.assertTrue(peer.ask("x", "close_position", symbol="EURUSD", ticket=ticket)[1]["success"])
        self.assertEqual(peer.ask("q", "get_positions")[1]["data"], [])


class Scripted(unittest.TestCase):
    """Answers fixed by --script, read again when the file changes."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "script.json")
        self.now = 1_700_000_000

    def write(self, script):
        # Replaced whole, as a test on the other side of the socket would.
        temp = self.path + ".tmp"
        with open(temp, "w") as f:
            json.dump(script, f)
        os.replace(temp, self.path)

    def terminal(self):
        return sim_ea.Terminal(sim_ea.parse_args(["--script", self.path, "--gmt-offset", "0"]),
                               clock=lambda: self.now)

    def ask(self, terminal, action, **params):
        return json.loads(terminal.process(request_line("r", action, **params)))

    def test_bars_page_back_through_a_history_and_fail_beyond_it(self):
        bar = {"high": 2.5, "low": 1.5, "close": 2.0}
        self.write({"candles": {"XAUUSD|1m": {"repeat": bar, "history": 15, "newest": 6000}}})
        terminal = self.terminal()
        pages = []
        for start in (0, 10, 15):
            reply = self.ask(terminal, "get_candles", symbol="XAUUSD", timeframe="1M", count=10, start_pos=start)
            pages.append(reply.get("data") or reply.get("error"))
        self.assertEqual([len(p) for p in pages[:2]], [10, 5])
        self.assertEqual(pages[0][-1], {"time": server_text(6000), "open": 2.0, "high": 2.5, "low": 1.5,
                                        "close": 2.0})
        self.assertEqual(pages[1][0]["time"], server_text(6000 - 14 * 60))
        self.assertEqual(pages[2], "Failed to get candles for XAUUSD")
        self.write({"candles": {"XAUUSD": {"repeat": bar, "history": 15, "newest": 6000, "clamp": True}}})
        again = self.ask(terminal, "get_candles", symbol="XAUUSD", timeframe="1m", count=10, start_pos=15)["data"]
        self.assertEqual([b["time"] for b in again], [server_text(6000 - (14 - i) * 60) for i in range(10)])

    def test_listed_bars_empty_answer_failures_and_a_change_of_script(self):
        self.write({"candles": {"EURUSD|1h": {"bars": [{"high": 3, "low": 1, "close": 2, "tick_volume": 7},
                                                       {"high": 4, "low": 2, "close": 3, "time": 7200}]},
                                "EURUSD|1m": {"empty": True}, "GBPUSD": {"fail": "no rates"}}})
        terminal = self.terminal()
        bars = self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1h", count=5)["data"]
        self.assertEqual([b["time"] for b in bars], [server_text(3600 * (self.now // 3600 - 1)), server_text(7200)])
        self.assertEqual(bars[0]["tickVolume"], 7)
        self.assertNotIn("tickVolume", bars[1])
        self.assertEqual(self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1m", count=1)["data"], [])
        self.assertEqual(self.ask(terminal, "get_candles", symbol="GBPUSD", timeframe="4h", count=1)["error"],
                         "no rates")
        self.write({})
        self.assertEqual(len(self.ask(terminal, "get_candles", symbol="EURUSD", timeframe="1m", count=3)["data"]), 3)

    def test_symbol_info_calendar_and_positions(self):
        self.write({"symbol_info": {"EURUSD": {"bid": 1.1, "ask": 1.1002, "spread": 2}, "GBPUSD": {"fail": "gone"}},
                    "calendar": [{"minutes": 30, "currency": "USD", "impact": "high", "name": "CPI", "actual": 1.5},
                                 {"time": "2025.03.04 13:00:00", "currency": "EUR", "impact": "low", "name": "PMI"}],
                    "positions": [{"ticket": 5, "symbol": "XAUUSD", "type": "sell", "price": 1990, "profit": 25}]})
        terminal = self.terminal()
        info = self.ask(terminal, "get_symbol_info", symbol="EURUSD")["data"]
        self.assertEqual((info["bid"], info["ask"], info["spread"]), (1.1, 1.1002, 2))
        self.assertEqual(self.ask(terminal, "get_symbol_info", symbol="GBPUSD")["error"], "gone")
        events = self.ask(terminal, "get_calendar_events", hours_ahead=1, hours_back=1)["data"]["events"]
        self.assertEqual(events, [
            {"time": server_text(self.now + 1800), "currency": "USD", "impact": "high", "name": "CPI",
             "actual": 1.5, "forecast": None, "previous": None},
            {"time": "2025.03.04 13:00:00", "currency": "EUR", "impact": "low", "name": "PMI",
             "actual": None, "forecast": None, "previous": None}])
        self.assertEqual(self.ask(terminal, "get_positions")["data"],
                         [{"ticket": 5, "symbol": "XAUUSD", "type": "sell", "volume": 0.01, "price": 1990.0,
                           "sl": 0.0, "tp": 0.0, "profit": 25.0}])
        self.write({"positions_fail": "no positions today"})
        self.assertEqual(self.ask(terminal, "get_positions")["error"], "no positions today")

    def test_volume_limits_and_scripted_closes_per_ticket(self):
        self.write({"symbol_info": {"EURUSD": {"bid": 1.1, "ask": 1.1002, "spread": 2}},
                    "volume_limits": {"EURUSD": {"volume_min": 0.1, "volume_step": 0.1},
                                      "XAUUSD": {"volume_max": 0.05}},
                    "closes": {"7": {"fail": "Close failed: market closed"}, "8": {"profit": 12.5, "swap": -0.5}}})
        terminal = self.terminal()
        info = self.ask(terminal, "get_symbol_info", symbol="EURUSD")["data"]
        self.assertEqual((info["bid"], info["volume_min"], info["volume_max"], info["volume_step"]),
                         (1.1, 0.1, 100.0, 0.1))
        gold = self.ask(terminal, "get_symbol_info", symbol="XAUUSD")["data"]
        self.assertEqual((gold["volume_min"], gold["volume_max"], gold["volume_step"]), (0.01, 0.05, 0.01))
        self.assertEqual(self.ask(terminal, "close_position", symbol="XAUUSD", ticket=7)["error"],
                         "Close failed: market closed")
        self.assertEqual(self.ask(terminal, "close_position", symbol="EURUSD", ticket=8)["data"],
                         {"ticket": 8, "closed": True, "profit": 12.5, "swap": -0.5})
        # Other tickets still go to the simulated book.
        self.assertEqual(self.ask(terminal, "close_position", symbol="EURUSD", ticket=9)["error"],
                         "No position found for ticket 9 / symbol EURUSD")

    def test_scripted_replies_are_written_as_they_stand(self):
        self.write({"replies": {"send_order": '{"ticket":"12","price":x}', "get_calendar_events": "[]"}})
        terminal = self.terminal()
        self.assertEqual(terminal.process(request_line("r", "send_order", symbol="EURUSD", type="buy", volume=1)),
                         '{"id":"r","success":true,"data":{"ticket":"12","price":x}}')
        self.assertEqual(self.ask(terminal, "get_calendar_events", hours_ahead=1)["data"], [])
        self.assertEqual(self.ask(terminal, "get_positions")["data"], [])  # no order reached the book
        self.write({})
        self.assertEqual(self.ask(terminal, "send_order", symbol="EURUSD", type="buy", volume=1)["data"]["ticket"],
                         sim_ea.FIRST_TICKET)


class DelayedReplies(SimEaCase):
    def test_one_action_of_one_count_waits_while_others_are_answered(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        path = os.path.join(directory.name, "script.json")
        with open(path, "w") as f:
            json.dump({"delays": [{"action": "get_candles", "count": 200, "seconds": 0.5}]}, f)
        _, _, peer, _ = self.start("--script", path)
        started = time.monotonic()
        peer.send(request_line("slow", "get_candles", symbol="EURUSD", timeframe="1m", count=200))
        peer.send(request_line("fast", "get_candles", symbol="EURUSD", timeframe="1m", count=50))
        peer.send(request_line("ping", "ping"))
        first = json.loads(peer.read_reply())
        second = json.loads(peer.read_reply())
        self.assertEqual((first["id"], len(first["data"])), ("fast", 50))
        self.assertEqual(second["id"], "ping")
        self.assertLess(time.monotonic() - started, 0.5)
        last = json.loads(peer.read_reply())
        self.assertEqual((last["id"], len(last["data"])), ("slow", 200))
        self.assertGreaterEqual(time.monotonic() - started, 0.5)


if __name__ == "__main__":
    unittest.main()
