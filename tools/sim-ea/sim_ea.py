#!/usr/bin/env python3
"""Simulated MetaTrader 5 expert advisor, the peer of the bridge tests and the demo.

It connects to the bridge the way the real expert advisor does: one registration
line per connection, a heartbeat line at a fixed period, one reply line for every
request line, and a new connection after the old one ends. Behind it sits a small
simulated broker: a Market Watch of symbols whose prices follow a deterministic
seeded walk, an account, positions and pending orders, an economic calendar and
the objects drawn on the chart.

Requests are read the way the real program reads them: by substring search, not
with a JSON parser. A line that the real program would misread (not compact, a
number in exponent form, a key repeated in a nested object before the top-level
one) is misread here in the same way, so the bridge cannot get away with it.

With --proxy it is a one-shot local proxy client instead: one request, one reply.

Python 3 standard library only.
"""

import argparse
import datetime
import hashlib
import json
import math
import os
import random
import re
import select
import signal
import socket
import sys
import threading
import time

# One fixed magic number tags the positions this expert opens.
MAGIC = 470047
MAX_CANDLES = 50000
MAX_SYMBOL_NAME = 15
# Every history starts here (server clock): 2000.01.01 00:00:00.
HISTORY_START = 946684800
FIRST_TICKET = 100000001
TRADE_MODE_FULL = 4
LEVERAGE = 100
ACCOUNT_CURRENCY = "USD"
ACCOUNT_NAME = "Sim Trader"
ACCOUNT_COMPANY = "Sim Broker Ltd"
DEFAULT_COMMENT = "kavrix"
HEARTBEAT = '{"type":"heartbeat"}'
CALENDAR_NO_DATA = 4004
CALENDAR_FAILURE = 5401
DRAWING_ACTIONS = ("draw_waves", "clear_waves", "draw_trades", "clear_trades")

RETCODE_INVALID = 10013
RETCODE_INVALID_VOLUME = 10014
RETCODE_INVALID_PRICE = 10015
RETCODE_INVALID_STOPS = 10016
RETCODE_NO_MONEY = 10019
RETCODE_TEXT = {
    RETCODE_INVALID: "invalid request",
    RETCODE_INVALID_VOLUME: "invalid volume",
    RETCODE_INVALID_PRICE: "invalid price",
    RETCODE_INVALID_STOPS: "invalid stops",
    RETCODE_NO_MONEY: "not enough money",
}

DEFAULT_SYMBOLS = (
    "EURUSD,GBPUSD,USDJPY,USDCHF,AUDUSD,USDCAD,NZDUSD,EURJPY,GBPJPY,EURGBP,"
    "XAUUSD,XAUUSDm,XAGUSD,BTCUSD,US30"
)

# Periods the real program knows; every other name falls back to one hour.
TIMEFRAMES = {
    "1m": 60, "2m": 120, "3m": 180, "4m": 240, "5m": 300, "6m": 360, "10m": 600,
    "12m": 720, "15m": 900, "20m": 1200, "30m": 1800,
    "1h": 3600, "2h": 7200, "3h": 10800, "4h": 14400, "6h": 21600, "8h": 28800,
    "12h": 43200, "1d": 86400, "1w": 604800,
}
WEEK = 604800
# Weekly bars open on Sunday; 1970-01-04 was one.
FIRST_SUNDAY = 3 * 86400

# Instrument profiles, matched by the longest key that starts the upper-cased
# symbol name (so XAUUSDm and EURUSD.pro trade like XAUUSD and EURUSD):
# price, digits, contract size, volume min, max, step, spread (points),
# daily volatility, base and quote currency.
PROFILES = {
    "EURUSD": (1.08500, 5, 100000, 0.01, 100.0, 0.01, 12, 0.006, "EUR", "USD"),
    "GBPUSD": (1.27000, 5, 100000, 0.01, 100.0, 0.01, 15, 0.007, "GBP", "USD"),
    "USDJPY": (150.000, 3, 100000, 0.01, 100.0, 0.01, 14, 0.007, "USD", "JPY"),
    "USDCHF": (0.88000, 5, 100000, 0.01, 100.0, 0.01, 16, 0.006, "USD", "CHF"),
    "AUDUSD": (0.66000, 5, 100000, 0.01, 100.0, 0.01, 14, 0.008, "AUD", "USD"),
    "USDCAD": (1.35000, 5, 100000, 0.01, 100.0, 0.01, 18, 0.006, "USD", "CAD"),
    "NZDUSD": (0.61000, 5, 100000, 0.01, 100.0, 0.01, 18, 0.008, "NZD", "USD"),
    "EURJPY": (162.000, 3, 100000, 0.01, 100.0, 0.01, 20, 0.007, "EUR", "JPY"),
    "GBPJPY": (190.000, 3, 100000, 0.01, 100.0, 0.01, 28, 0.009, "GBP", "JPY"),
    "EURGBP": (0.85500, 5, 100000, 0.01, 100.0, 0.01, 15, 0.005, "EUR", "GBP"),
    "XAUUSD": (2000.00, 2, 100, 0.01, 100.0, 0.01, 25, 0.010, "XAU", "USD"),
    "XAGUSD": (23.000, 3, 5000, 0.01, 100.0, 0.01, 30, 0.015, "XAG", "USD"),
    "BTCUSD": (60000.00, 2, 1, 0.01, 10.0, 0.01, 1500, 0.030, "BTC", "USD"),
    "US30": (38000.0, 1, 1, 0.10, 100.0, 0.10, 20, 0.009, "US30", "USD"),
}

CALENDAR = {
    "USD": (("Non-Farm Payrolls", "high"), ("CPI m/m", "high"), ("FOMC Statement", "high"),
            ("Unemployment Claims", "medium"), ("ISM Manufacturing PMI", "medium"),
            ("Retail Sales m/m", "medium"), ("Crude Oil Inventories", "low"),
            ("Building Permits", "low")),
    "EUR": (("Main Refinancing Rate", "high"), ("CPI Flash Estimate y/y", "high"),
            ("German ifo Business Climate", "medium"), ("German ZEW Economic Sentiment", "medium"),
            ("Trade Balance", "low")),
    "GBP": (("Official Bank Rate", "high"), ("GDP m/m", "medium"),
            ("Claimant Count Change", "medium"), ("Construction PMI", "low")),
    "JPY": (("Policy Rate", "high"), ("Tankan Manufacturing Index", "medium"),
            ("Household Spending y/y", "low")),
    "AUD": (("Cash Rate", "high"), ("Employment Change", "medium"),
            ("Westpac Consumer Sentiment", "low")),
    "CAD": (("Overnight Rate", "high"), ("Employment Change", "medium"),
            ("Wholesale Sales m/m", "low")),
    "CHF": (("Policy Rate", "high"), ("KOF Economic Barometer", "low")),
    "NZD": (("Official Cash Rate", "high"), ("GDT Price Index", "low")),
    "CNY": (("Caixin Manufacturing PMI", "medium"), ("Industrial Production y/y", "low")),
}
CALENDAR_WEIGHTS = (("USD", 5), ("EUR", 3), ("GBP", 2), ("JPY", 2), ("AUD", 1),
                    ("CAD", 1), ("CHF", 1), ("NZD", 1), ("CNY", 1))

# Lines --junk-lines sends before a reply: text, broken JSON, values that fit
# no message, blank lines, a heartbeat with a blank, and bytes that are not UTF-8.
JUNK_LINES = (
    b"this is not json",
    b'{"broken":',
    b"[1,2,3]",
    b'{"foo":1}',
    b'{"type": "heartbeat"}',
    b"   ",
    b"\r",
    b"\xff\xfe not utf-8 \x80",
    b"\xc3\x28\xed\xa0\x80",
)

_MASK64 = (1 << 64) - 1


# ---------------------------------------------------------------------------
# Reading and writing lines the way the real program does


def ea_string(text, key):
    """Text member: the value after "key":" up to the next double quote; escapes stay as they are."""
    tag = '"' + key + '":"'
    p = text.find(tag)
    if p < 0:
        return ""
    p += len(tag)
    end = text.find('"', p)
    return text[p:] if end < 0 else text[p:end]


_DECIMAL_PREFIX = re.compile(r"-?(?:\d+\.?\d*|\.\d+)")


def ea_number(text, key):
    """Number member: the run of digits, points and minus signs after "key": (blanks skipped).

    No exponent, and true, false and null read as 0, as in the real program.
    """
    tag = '"' + key + '":'
    p = text.find(tag)
    if p < 0:
        return 0.0
    p += len(tag)
    n = len(text)
    while p < n and text[p] in " \t":
        p += 1
    start = p
    while p < n and text[p] in "0123456789.-":
        p += 1
    m = _DECIMAL_PREFIX.match(text[start:p])
    return float(m.group(0)) if m else 0.0


def ea_flag(text, key):
    """The literal true or a number above 0.5."""
    tag = '"' + key + '":'
    p = text.find(tag)
    if p < 0:
        return False
    rest = text[p + len(tag):].lstrip(" \t")
    if rest.startswith("true"):
        return True
    return ea_number(text, key) > 0.5


def ea_array(text, key):
    """Body of an array member and the number of top-level objects in it."""
    tag = '"' + key + '":['
    p = text.find(tag)
    if p < 0:
        return "", 0
    start = p + len(tag) - 1
    depth = 0
    body = None
    for j in range(start, len(text)):
        c = text[j]
        if c == "[":
            depth += 1
        elif c == "]":
            depth -= 1
            if depth == 0:
                body = text[start + 1:j]
                break
    if body is None or len(body) < 3:
        return "", 0
    count = 0
    depth = 0
    for c in body:
        if c == "{":
            if depth == 0:
                count += 1
            depth += 1
        elif c == "}":
            depth -= 1
    return body, count


def ea_nth_object(body, n):
    """The n-th top-level object of an array body, braces included."""
    depth = 0
    index = -1
    start = 0
    for j, c in enumerate(body):
        if c == "{":
            if depth == 0:
                index += 1
                start = j
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0 and index == n:
                return body[start:j + 1]
    return ""


def ea_object(text, key):
    """An object member: from its opening brace to the first closing brace after it."""
    tag = '"' + key + '":{'
    p = text.find(tag)
    if p < 0:
        return ""
    start = p + len(tag) - 1
    end = text.find("}", start)
    return "" if end < 0 else text[start:end + 1]


def escape(text):
    return (text.replace("\\", "\\\\").replace('"', '\\"')
            .replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t"))


def to_int(value, bits=32):
    """A C cast of a double: truncation, and the minimum value when out of range (as on x86)."""
    low = -(1 << (bits - 1))
    if math.isnan(value) or not (low <= value < -low):
        return low
    return int(value)


def round_half_away(x):
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def normalize2(x):
    return round_half_away(x * 100.0) / 100.0


def dec(x, places):
    return "%.*f" % (places, x)


def server_time_text(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y.%m.%d %H:%M:%S")


def bar_open(t, seconds):
    if seconds == WEEK:
        return (t - FIRST_SUNDAY) // WEEK * WEEK + FIRST_SUNDAY
    return t // seconds * seconds


# ---------------------------------------------------------------------------
# Scenario input: candle series, bars and calendar events given by a test


def server_time_value(value):
    """A server-clock time given as "2025.03.04 13:00:00" or as whole seconds since 1970."""
    if isinstance(value, bool):
        raise ValueError("time must be a text or whole seconds, not %r" % (value,))
    if isinstance(value, int):
        return value
    if isinstance(value, str):
        try:
            parsed = datetime.datetime.strptime(value, "%Y.%m.%d %H:%M:%S")
        except ValueError:
            raise ValueError("time %r is not YYYY.MM.DD HH:MM:SS" % value) from None
        return int(parsed.replace(tzinfo=datetime.timezone.utc).timestamp())
    raise ValueError("time must be a text or whole seconds, not %r" % (value,))


def price_value(bar, key):
    value = bar.get(key)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ValueError("bar %r needs a finite number %r" % (bar.get("time"), key))
    return float(value)


def parse_bar(bar):
    """One bar object: time, open, high, low, close and optionally tickVolume (default 1)."""
    if not isinstance(bar, dict):
        raise ValueError("a bar must be an object, not %r" % (bar,))
    if "time" not in bar:
        raise ValueError("bar without a time: %r" % (bar,))
    ticks = bar.get("tickVolume", 1)
    if isinstance(ticks, bool) or not isinstance(ticks, int):
        raise ValueError("bar %r: tickVolume must be a whole number" % (bar["time"],))
    return (server_time_value(bar["time"]), price_value(bar, "open"), price_value(bar, "high"),
            price_value(bar, "low"), price_value(bar, "close"), ticks)


def period_of(name):
    seconds = TIMEFRAMES.get(str(name).lower())
    if seconds is None:
        raise ValueError("unknown timeframe %r" % (name,))
    return seconds


def load_candle_file(path):
    """{symbol: {timeframe: [bar, ...]}} -> {symbol: {seconds: [bar tuple, ...]}}, oldest first."""
    with open(path, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    if not isinstance(document, dict):
        raise ValueError("the file must hold an object of symbols")
    out = {}
    for name, frames in document.items():
        if not isinstance(frames, dict):
            raise ValueError("%s: an object of timeframes expected" % name)
        for timeframe, bars in frames.items():
            if not isinstance(bars, list):
                raise ValueError("%s %s: a list of bars expected" % (name, timeframe))
            parsed = [parse_bar(b) for b in bars]
            for older, newer in zip(parsed, parsed[1:]):
                if newer[0] <= older[0]:
                    raise ValueError("%s %s: bar times must rise (%s after %s)" % (
                        name, timeframe, server_time_text(newer[0]), server_time_text(older[0])))
            out.setdefault(name, {})[period_of(timeframe)] = parsed
    return out


def optional_figure(event, key):
    value = event.get(key)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError("event %r: %s must be a number or null" % (event.get("name"), key))
    return float(value)


def parse_calendar_event(event):
    """An event as the calendar tuples hold it: (server time, currency, impact, name, actual, forecast, previous)."""
    if not isinstance(event, dict):
        raise ValueError("an event must be an object, not %r" % (event,))
    texts = []
    for key in ("currency", "impact", "name"):
        value = event.get(key)
        if not isinstance(value, str):
            raise ValueError("event needs a text %r: %r" % (key, event))
        texts.append(value)
    return (server_time_value(event.get("time")), texts[0], texts[1], texts[2],
            optional_figure(event, "actual"), optional_figure(event, "forecast"),
            optional_figure(event, "previous"))


# ---------------------------------------------------------------------------
# Prices


def _mix64(x):
    x = (x + 0x9E3779B97F4A7C15) & _MASK64
    x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
    x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & _MASK64
    return x ^ (x >> 31)


class PricePath:
    """Log-price offset as a function of the second: a sum of value-noise octaves.

    Octave k has a lattice every 4**k seconds and an amplitude growing as 2**k
    (the square root of its span), so increments behave like a random walk
    from seconds up to about two years, beyond which the price stays near its
    base. Any second is computed on its own, so bars of every period, paging
    and repeated runs all agree.
    """

    OCTAVES = range(1, 14)
    # Lattices this coarse are shared by many bars and worth remembering.
    CACHED_FROM = 6

    def __init__(self, seed, key, daily_volatility):
        digest = hashlib.sha256(("%s/%s" % (seed, key)).encode("utf-8")).digest()
        self._key = int.from_bytes(digest[:8], "little")
        self.per_second = daily_volatility / math.sqrt(86400.0)
        self._octaves = [(2 * k, 1.15 * self.per_second * 2.0 ** k, k << 58) for k in self.OCTAVES]
        self._lattice = {}

    def _noise(self, slot):
        x = (self._key ^ slot) + 0x9E3779B97F4A7C15 & _MASK64
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9 & _MASK64
        x = (x ^ (x >> 27)) * 0x94D049BB133111EB & _MASK64
        return (x ^ (x >> 31)) / 9223372036854775808.0 - 1.0

    def offset(self, t):
        total = 0.0
        noise = self._noise
        lattice = self._lattice
        for shift, amplitude, tag in self._octaves:
            i = t >> shift
            rest = t - (i << shift)
            slot = tag | i
            if shift >= 2 * self.CACHED_FROM:
                g0 = lattice.get(slot)
                if g0 is None:
                    if len(lattice) > 1_000_000:
                        lattice.clear()
                    g0 = lattice[slot] = noise(slot)
                if rest:
                    g1 = lattice.get(slot + 1)
                    if g1 is None:
                        g1 = lattice[slot + 1] = noise(slot + 1)
                    g0 += (g1 - g0) * rest / (1 << shift)
            else:
                g0 = noise(slot)
                if rest:
                    g0 += (noise(slot + 1) - g0) * rest / (1 << shift)
            total += amplitude * g0
        return total

    def uniforms(self, tag, t):
        """Three deterministic numbers in [0, 1) for one bar."""
        h = _mix64(self._key ^ _mix64((tag << 40) ^ t))
        scale = float(1 << 21)
        return ((h & 0x1FFFFF) / scale, ((h >> 21) & 0x1FFFFF) / scale, ((h >> 42) & 0x1FFFFF) / scale)


def profile_for(name):
    upper = name.upper()
    best = None
    for key in PROFILES:
        if upper.startswith(key) and (best is None or len(key) > len(best)):
            best = key
    if best is not None:
        return best, PROFILES[best]
    h = int.from_bytes(hashlib.sha256(name.encode("utf-8")).digest()[:8], "little")
    price = 10.0 + (h % 99000) / 100.0
    return name, (price, 2, 1, 0.01, 100.0, 0.01, 10, 0.012, upper[:3], "USD")


class Symbol:
    def __init__(self, name, seed):
        key, profile = profile_for(name)
        (self.base_price, self.digits, self.contract, self.volume_min, self.volume_max,
         self.volume_step, self.spread, volatility, self.base, self.quote) = profile
        self.name = name
        self.key = key
        self.point = 10.0 ** -self.digits
        self.path = PricePath(seed, key, volatility)
        # Period in seconds -> bars from the candle file, oldest first, as
        # (server open time, open, high, low, close, tick volume).
        self.series = {}

    def _price(self, offset):
        return round(self.base_price * math.exp(offset), self.digits)

    def last_close(self):
        """Close of the newest file bar (the shortest period wins a tie); None without a series."""
        best = None
        for seconds, bars in self.series.items():
            if bars and (best is None or (bars[-1][0], -seconds) > best[0]):
                best = ((bars[-1][0], -seconds), bars[-1][4])
        return None if best is None else best[1]

    def quote_spread(self):
        # A symbol traded on a file series is quoted at its last close on both sides.
        return 0 if self.series else self.spread

    def bid(self, t):
        close = self.last_close()
        if close is not None:
            return close
        return self._price(self.path.offset(t))

    def ask(self, t):
        close = self.last_close()
        if close is not None:
            return close
        return round(self.bid(t) + self.spread * self.point, self.digits)

    def file_candles(self, seconds, count, start_pos):
        """Bars start_pos .. start_pos+count-1 counted back from the newest file bar, oldest first."""
        bars = self.series[seconds]
        end = len(bars) - start_pos
        if end <= 0:
            return []
        return bars[max(0, end - count):end]

    def append_bar(self, seconds, bar):
        """Adds a bar after the newest; a bar at the newest bar's time replaces it (a forming bar)."""
        bars = self.series.setdefault(seconds, [])
        if bars and bar[0] < bars[-1][0]:
            raise ValueError("bar time %s is before the newest bar %s"
                             % (server_time_text(bar[0]), server_time_text(bars[-1][0])))
        if bars and bar[0] == bars[-1][0]:
            bars[-1] = bar
        else:
            bars.append(bar)

    def candles(self, seconds, count, start_pos, utc_now, gmt_offset):
        """Bars start_pos .. start_pos+count-1 counted back from the current one, oldest first.

        Bars open on the trade server's clock; the current bar is still forming.
        Returns (server open time, open, high, low, close, tick volume) tuples.
        """
        server_now = utc_now + gmt_offset
        current = bar_open(server_now, seconds)
        first = bar_open(HISTORY_START, seconds)
        available = (current - first) // seconds + 1
        if start_pos >= available:
            return []
        n = min(count, available - start_pos)
        oldest = current - (start_pos + n - 1) * seconds
        bars = []
        path = self.path
        next_offset = None
        for j in range(n):
            opened = oldest + j * seconds
            t0 = opened - gmt_offset
            t1 = min(t0 + seconds, utc_now)
            o_off = next_offset if next_offset is not None else path.offset(t0)
            c_off = path.offset(t1)
            next_offset = c_off if t1 == t0 + seconds else None
            o = self._price(o_off)
            c = self._price(c_off)
            u_high, u_low, u_volume = path.uniforms(seconds, t0)
            elapsed = max(t1 - t0, 1)
            reach = path.per_second * math.sqrt(elapsed)
            high = round(max(o, c) * math.exp(reach * (0.1 + 0.7 * u_high)), self.digits)
            low = round(min(o, c) * math.exp(-reach * (0.1 + 0.7 * u_low)), self.digits)
            ticks = max(1, int((elapsed / 60.0) ** 0.8 * (8 + 40 * u_volume)))
            bars.append((opened, o, high, low, c, ticks))
        return bars


# ---------------------------------------------------------------------------
# Scripted answers


class Script:
    """Answers fixed by a JSON file in place of the simulated ones (--script).

    The file is read again whenever it changes, so a test can change what the
    terminal answers while the expert stays connected. A file that cannot be
    read as JSON leaves the previous script in force. Members:

      "candles": {"SYMBOL|tf" or "SYMBOL": series}, a series being one of
          {"bars": [bar, ...]}             the history, oldest first
          {"repeat": bar, "history": N}    N copies of one bar
          {"empty": true}                  a successful answer without bars
        ("clamp": true with "bars" or "repeat" answers a start_pos beyond the
        history with the oldest bars instead of failing)
          {"fail": "text"}                 the request fails with the text
        where a bar is {"high", "low", "close"[, "open", "tick_volume", "time"]}
        (no tick volume is sent unless given) and, without "time", the newest
        bar opens at "newest" (Unix seconds on the server clock; default the
        current bar) and each older one a period earlier.
      "symbol_info": {"SYMBOL": {"bid", "ask", "spread"} or {"fail": "text"}}
      "calendar": [{"time" (server text) or "minutes" (from now), "currency",
                    "impact", "name"[, "actual", "forecast", "previous"]}]
      "positions": [{"ticket", "symbol", "type", "price", "profit"[, "volume", "sl", "tp"]}]
      "positions_fail": "text"
      "volume_limits": {"SYMBOL": {"volume_min", "volume_max", "volume_step"}}
          the volume figures of the symbol's get_symbol_info answer
      "closes": {"TICKET": {"profit"[, "swap"]} or {"fail": "text"}}
          close_position of that ticket answers this and changes nothing
      "delays": [{"action"[, "count"], "seconds"}]
          the reply to each such request (of that "count" when given) is
          sent that much later; other requests are answered meanwhile
      "replies": {"ACTION": "text"}
          every request of that action succeeds with the text as its data,
          written as it stands (a reply no terminal would write)
    """

    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.data = {}

    def current(self):
        if self.path is None:
            return {}
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            if stamp != self.stamp:
                with open(self.path, "rb") as f:
                    data = json.loads(f.read().decode("utf-8"))
                if isinstance(data, dict):
                    self.data = data
                self.stamp = stamp
        except (OSError, ValueError) as error:
            warn("script not read: %s" % error)
        return self.data

    def series(self, name, timeframe):
        candles = self.current().get("candles") or {}
        return candles.get("%s|%s" % (name, timeframe), candles.get(name))

    def volume_limits(self, name):
        return (self.current().get("volume_limits") or {}).get(name)

    def close_answer(self, ticket):
        return (self.current().get("closes") or {}).get(str(ticket))

    def reply_data(self, action):
        """The data text scripted for this action, or None."""
        return (self.current().get("replies") or {}).get(action)

    def reply_delay(self, line):
        """Seconds to hold the reply to this request line, or 0."""
        action = ea_string(line, "action")
        for delay in self.current().get("delays") or []:
            if delay.get("action") != action:
                continue
            if "count" in delay and to_int(ea_number(line, "count")) != int(delay["count"]):
                continue
            return float(delay.get("seconds", 0))
        return 0.0


def scripted_bars(series, seconds, count, start_pos, server_now):
    """(ok, payload) for a scripted series, paged like the terminal's history."""
    if "fail" in series:
        return False, str(series["fail"])
    if series.get("empty"):
        return True, "[]"
    if "bars" in series:
        history = series["bars"]
        length = len(history)
    else:
        length = int(series.get("history", 0))
    newest = int(series.get("newest", bar_open(server_now, seconds)))
    if start_pos >= length:
        if not series.get("clamp") or length == 0:
            return None, None
        start_pos = max(0, length - count)  # a terminal that answers its oldest bars again
    n = min(count, length - start_pos)
    first = length - start_pos - n
    parts = []
    for i in range(first, first + n):
        bar = history[i] if "bars" in series else series["repeat"]
        opened = int(bar.get("time", newest - (length - 1 - i) * seconds))
        close = float(bar["close"])
        text = '{"time":"%s","open":%r,"high":%r,"low":%r,"close":%r' % (
            server_time_text(opened), float(bar.get("open", close)), float(bar["high"]),
            float(bar["low"]), close)
        if "tick_volume" in bar:
            text += ',"tickVolume":%d' % int(bar["tick_volume"])
        parts.append(text + "}")
    return True, "[" + ",".join(parts) + "]"


# ---------------------------------------------------------------------------
# The terminal, the broker and the expert's request handling


class Position:
    def __init__(self, ticket, symbol, side, volume, price, sl, tp, comment):
        self.ticket = ticket
        self.symbol = symbol
        self.side = side
        self.volume = volume
        self.price = price
        self.sl = sl
        self.tp = tp
        self.swap = 0.0
        self.comment = comment
        self.magic = MAGIC


class PendingOrder:
    def __init__(self, ticket, symbol, kind, volume, price, sl, tp, comment):
        self.ticket = ticket
        self.symbol = symbol
        self.kind = kind
        self.volume = volume
        self.price = price
        self.sl = sl
        self.tp = tp
        self.comment = comment


class Terminal:
    """Account, Market Watch, positions, calendar and chart; answers request lines."""

    def __init__(self, opts, clock=time.time):
        self.opts = opts
        self.clock = clock
        self.market_watch = {}
        for name in opts.symbols:
            self.market_watch[name] = Symbol(name, opts.seed)
        # Symbols of the candle file join the Market Watch after the listed ones.
        for name, frames in (opts.candles or {}).items():
            sym = self.market_watch.get(name)
            if sym is None:
                sym = self.market_watch[name] = Symbol(name, opts.seed)
            for seconds, bars in frames.items():
                sym.series[seconds] = list(bars)
        self._rate_symbols = {}
        self.balance = round(opts.balance, 2)
        # Account figures a scenario pins; None leaves the computed one.
        self.pinned = {"equity": opts.equity, "margin_free": opts.margin_free,
                       "margin_level": opts.margin_level}
        self.leverage = opts.leverage
        # One-shot faults armed through the control port.
        self.fail_next_close = False
        self.refuse_next_order = None
        # Events set through the control port replace the generated calendar.
        self.calendar = None
        # Requests and controls come from different threads.
        self.lock = threading.RLock()
        self.positions = []
        self.orders = []
        self.next_ticket = FIRST_TICKET
        self.chart_objects = []
        self.script = Script(getattr(opts, "script", None))
        self._handlers = {
            "get_account_info": self.get_account_info,
            "get_symbol_info": self.get_symbol_info,
            "get_candles": self.get_candles,
            "send_order": self.send_order,
            "close_position": self.close_position,
            "close_partial": self.close_partial,
            "get_positions": self.get_positions,
            "get_symbols": self.get_symbols,
            "get_calendar_events": self.get_calendar_events,
            "draw_waves": self.draw_waves,
            "clear_waves": self.clear_waves,
            "draw_trades": self.draw_trades,
            "clear_trades": self.clear_trades,
            "ping": lambda line: (True, '"pong"'),
        }

    def now(self):
        return int(self.clock())

    # -- lines --

    def registration(self):
        line = '{"type":"register","login":%d,"server":"%s","balance":%s' % (
            self.opts.login, escape(self.opts.server), dec(self.balance, 2))
        if self.opts.symbol is not None:
            line += ',"symbol":"%s"' % escape(self.opts.symbol)
        return line + "}"

    def process(self, line):
        """The reply line for one trimmed request line."""
        with self.lock:
            return self._process(line)

    def _process(self, line):
        request_id = ea_string(line, "id")
        action = ea_string(line, "action")
        handler = self._handlers.get(action)
        if handler is None or (self.opts.old_ea and action in DRAWING_ACTIONS) or (
                self.opts.no_close_partial and action == "close_partial"):
            ok, payload = False, "Unknown action: " + action
        else:
            scripted = self.script.reply_data(action)
            if scripted is not None:
                ok, payload = True, scripted
            else:
                self.settle()
                ok, payload = handler(line)
        if ok:
            return '{"id":"%s","success":true,"data":%s}' % (escape(request_id), payload)
        return '{"id":"%s","success":false,"error":"%s"}' % (escape(request_id), escape(payload))

    # -- market --

    def symbol(self, name):
        return self.market_watch.get(name)

    def rate_symbol_for(self, key):
        # A file series of the Market Watch prices the conversion too.
        sym = self.market_watch.get(key)
        return sym if sym is not None and sym.series else self._rate_symbol(key)

    def _rate_symbol(self, key):
        sym = self._rate_symbols.get(key)
        if sym is None:
            sym = self._rate_symbols[key] = Symbol(key, self.opts.seed)
        return sym

    def to_account_currency(self, currency, t):
        if currency == ACCOUNT_CURRENCY:
            return 1.0
        if ACCOUNT_CURRENCY + currency in PROFILES:
            return 1.0 / self.rate_symbol_for(ACCOUNT_CURRENCY + currency).bid(t)
        if currency + ACCOUNT_CURRENCY in PROFILES:
            return self.rate_symbol_for(currency + ACCOUNT_CURRENCY).bid(t)
        return 1.0

    def closing_price(self, position, t):
        sym = position.symbol
        return sym.bid(t) if position.side == "buy" else sym.ask(t)

    def profit_at(self, position, price, t):
        move = price - position.price if position.side == "buy" else position.price - price
        sym = position.symbol
        return move * position.volume * sym.contract * self.to_account_currency(sym.quote, t)

    def profit(self, position, t):
        return self.profit_at(position, self.closing_price(position, t), t)

    def margin_for(self, sym, volume, price, t):
        return volume * sym.contract * price * self.to_account_currency(sym.quote, t) / self.leverage

    def account_state(self, t):
        profit = sum(self.profit(p, t) for p in self.positions)
        swap = sum(p.swap for p in self.positions)
        margin = sum(self.margin_for(p.symbol, p.volume, p.price, t) for p in self.positions)
        equity = self.balance + profit + swap
        level = equity / margin * 100.0 if margin > 0 else 0.0
        free = equity - margin
        pinned = self.pinned
        equity = equity if pinned["equity"] is None else pinned["equity"]
        free = free if pinned["margin_free"] is None else pinned["margin_free"]
        level = level if pinned["margin_level"] is None else pinned["margin_level"]
        return equity, margin, free, level, profit

    def _take_ticket(self):
        ticket = self.next_ticket
        self.next_ticket += 1
        return ticket

    def _realise(self, profit):
        self.balance = round(self.balance + round(profit, 2), 2)

    def settle(self):
        """Fill pending orders the price has reached; close positions at their stop or target."""
        t = self.now()
        for order in list(self.orders):
            sym = order.symbol
            if (order.kind == "buy_limit" and sym.ask(t) <= order.price) or \
               (order.kind == "sell_limit" and sym.bid(t) >= order.price):
                self.orders.remove(order)
                side = "buy" if order.kind == "buy_limit" else "sell"
                self.positions.append(Position(order.ticket, sym, side, order.volume, order.price,
                                               order.sl, order.tp, order.comment))
        for position in list(self.positions):
            price = self.closing_price(position, t)
            hit = None
            if position.side == "buy":
                if position.sl > 0 and price <= position.sl:
                    hit = position.sl
                elif position.tp > 0 and price >= position.tp:
                    hit = position.tp
            else:
                if position.sl > 0 and price >= position.sl:
                    hit = position.sl
                elif position.tp > 0 and price <= position.tp:
                    hit = position.tp
            if hit is not None and not self.opts.no_auto_close:
                self._realise(self.profit_at(position, hit, t) + position.swap)
                self.positions.remove(position)

    # -- actions --

    def get_account_info(self, line):
        equity, margin, free, level, profit = self.account_state(self.now())
        return True, ('{"login":%d,"leverage":%d,"balance":%s,"equity":%s,"margin":%s,'
                      '"margin_free":%s,"margin_level":%s,"profit":%s,"server":"%s",'
                      '"currency":"%s","name":"%s","company":"%s"}') % (
            self.opts.login, self.leverage, dec(self.balance, 2), dec(equity, 2), dec(margin, 2),
            dec(free, 2), dec(level, 2), dec(profit, 2), escape(self.opts.server),
            ACCOUNT_CURRENCY, escape(ACCOUNT_NAME), escape(ACCOUNT_COMPANY))

    def get_symbol_info(self, line):
        ok, payload = self._symbol_info(line)
        limits = self.script.volume_limits(ea_string(line, "symbol")) if ok else None
        if limits is not None:
            for key in ("volume_min", "volume_max", "volume_step"):
                if key in limits:
                    payload = re.sub('"%s":[^,}]*' % key, '"%s":%r' % (key, float(limits[key])), payload)
        return ok, payload

    def _symbol_info(self, line):
        name = ea_string(line, "symbol")
        scripted = (self.script.current().get("symbol_info") or {}).get(name)
        if scripted is not None:
            if "fail" in scripted:
                return False, str(scripted["fail"])
            return True, ('{"name":"%s","bid":%r,"ask":%r,"spread":%d,"digits":5,"trade_mode":%d,'
                          '"volume_min":0.01,"volume_max":100.00,"volume_step":0.01}') % (
                escape(name), float(scripted["bid"]), float(scripted["ask"]), int(scripted["spread"]),
                TRADE_MODE_FULL)
        sym = self.symbol(name)
        if sym is None:
            return False, "Symbol not found: " + name
        t = self.now()
        return True, ('{"name":"%s","bid":%s,"ask":%s,"spread":%d,"digits":%d,"trade_mode":%d,'
                      '"volume_min":%s,"volume_max":%s,"volume_step":%s}') % (
            escape(name), dec(sym.bid(t), 5), dec(sym.ask(t), 5), sym.quote_spread(), sym.digits,
            TRADE_MODE_FULL, dec(sym.volume_min, 2), dec(sym.volume_max, 2), dec(sym.volume_step, 2))

    def get_candles(self, line):
        name = ea_string(line, "symbol")
        seconds = TIMEFRAMES.get(ea_string(line, "timeframe").lower(), 3600)
        count = to_int(ea_number(line, "count"))
        if count <= 0:
            count = 100
        if count > MAX_CANDLES:
            count = MAX_CANDLES
        start_pos = max(0, to_int(ea_number(line, "start_pos")))
        series = self.script.series(name, ea_string(line, "timeframe").lower())
        if series is not None:
            ok, payload = scripted_bars(series, seconds, count, start_pos, self.now() + self.opts.gmt_offset)
            if ok is None:
                return False, "Failed to get candles for " + name
            return ok, payload
        sym = self.symbol(name)
        if sym is None:
            bars = []
        elif seconds in sym.series:
            bars = sym.file_candles(seconds, count, start_pos)
        else:
            bars = sym.candles(seconds, count, start_pos, self.now(), self.opts.gmt_offset)
        if not bars:
            return False, "Failed to get candles for " + name
        parts = ['{"time":"%s","open":%.5f,"high":%.5f,"low":%.5f,"close":%.5f,"tickVolume":%d}'
                 % (server_time_text(b[0]), b[1], b[2], b[3], b[4], b[5]) for b in bars]
        return True, "[" + ",".join(parts) + "]"

    def _order_failure(self, sym, kind, volume, sl, tp, price, t):
        if sym is None:
            return RETCODE_INVALID
        if volume <= 0 or volume > sym.volume_max:
            return RETCODE_INVALID_VOLUME
        if self.opts.no_money:
            return RETCODE_NO_MONEY
        bid, ask = sym.bid(t), sym.ask(t)
        if kind == "buy_limit" and price > ask or kind == "sell_limit" and price < bid:
            return RETCODE_INVALID_PRICE
        # Stops sit on the side of the price the position closes at.
        reference = {"buy": bid, "sell": ask}.get(kind, price)
        if kind in ("buy", "buy_limit"):
            if (sl > 0 and sl >= reference) or (tp > 0 and tp <= reference):
                return RETCODE_INVALID_STOPS
        else:
            if (sl > 0 and sl <= reference) or (tp > 0 and tp >= reference):
                return RETCODE_INVALID_STOPS
        if kind in ("buy", "sell"):
            fill = ask if kind == "buy" else bid
            free = self.account_state(t)[2]
            if self.margin_for(sym, volume, fill, t) > free:
                return RETCODE_NO_MONEY
        return 0

    def send_order(self, line):
        if self.refuse_next_order is not None:
            text, self.refuse_next_order = self.refuse_next_order, None
            return False, text
        name = ea_string(line, "symbol")
        kind = ea_string(line, "type")
        volume = ea_number(line, "volume")
        sl = ea_number(line, "stop_loss")
        tp = ea_number(line, "take_profit")
        comment = ea_string(line, "comment") or DEFAULT_COMMENT
        price = ea_number(line, "price")
        sym = self.symbol(name)
        step, low, high = (sym.volume_step, sym.volume_min, sym.volume_max) if sym else (0.0, 0.0, 0.0)
        if step > 0:
            volume = step * round_half_away(volume / step)
        if volume < low:
            volume = low
        if volume > high:
            volume = high
        volume = normalize2(volume)
        if kind not in ("buy", "sell", "buy_limit", "sell_limit"):
            return False, "Unknown order type: " + kind
        t = self.now()
        if sym is not None:
            sl = round(sl, sym.digits) if sl > 0 else 0.0
            tp = round(tp, sym.digits) if tp > 0 else 0.0
            if kind == "buy_limit":
                price = round(price, sym.digits) if price > 0 else sym.ask(t)
            elif kind == "sell_limit":
                price = round(price, sym.digits) if price > 0 else sym.bid(t)
        code = self._order_failure(sym, kind, volume, sl, tp, price, t)
        if code:
            return False, "Order failed: %s (code: %d)" % (RETCODE_TEXT[code], code)
        order_ticket = self._take_ticket()
        if kind in ("buy", "sell"):
            price = sym.ask(t) if kind == "buy" else sym.bid(t)
            self.positions.append(Position(order_ticket, sym, kind, volume, price, sl, tp, comment))
        else:
            self.orders.append(PendingOrder(order_ticket, sym, kind, volume, price, sl, tp, comment))
        ticket = order_ticket
        for position in reversed(self.positions):
            if position.magic == MAGIC and position.symbol is sym:
                ticket = position.ticket
                break
        if self.opts.order_without_ticket:
            return True, '{"price":%s,"volume":%s}' % (dec(price, 5), dec(volume, 2))
        return True, '{"ticket":%d,"order_id":"%d","price":%s,"volume":%s}' % (
            ticket, ticket, dec(price, 5), dec(volume, 2))

    def _close(self, position, t):
        profit = self.profit(position, t)
        swap = position.swap
        self._realise(profit + swap)
        self.positions.remove(position)
        return '{"ticket":%d,"closed":true,"profit":%s,"swap":%s}' % (
            position.ticket, dec(profit, 2), dec(swap, 2))

    def close_position(self, line):
        ticket = to_int(ea_number(line, "ticket"), 64)
        name = ea_string(line, "symbol")
        t = self.now()
        missing = "No position found for ticket %d / symbol %s" % (ticket, name)
        if self._take_close_fault():
            return False, missing
        scripted = self.script.close_answer(ticket)
        if scripted is not None:
            if "fail" in scripted:
                return False, str(scripted["fail"])
            return True, '{"ticket":%d,"closed":true,"profit":%s,"swap":%s}' % (
                ticket, dec(float(scripted.get("profit", 0.0)), 2), dec(float(scripted.get("swap", 0.0)), 2))
        if ticket > 0:
            for position in self.positions:
                if position.ticket == ticket:
                    return True, self._close(position, t)
        if name != "":
            for position in reversed(self.positions):
                if position.magic == MAGIC and position.symbol.name == name:
                    return True, self._close(position, t)
        return False, missing

    def _take_close_fault(self):
        armed, self.fail_next_close = self.fail_next_close, False
        return armed

    def close_partial(self, line):
        ticket = to_int(ea_number(line, "ticket"), 64)
        asked = ea_number(line, "volume")
        t = self.now()
        position = next((p for p in self.positions if p.ticket == ticket), None) if ticket > 0 else None
        if self._take_close_fault():
            position = None
        if position is None:
            return False, "No position found for ticket %d" % ticket
        sym = position.symbol
        closed = min(asked, position.volume)
        if sym.volume_step > 0:
            closed = sym.volume_step * round_half_away(closed / sym.volume_step)
        closed = max(closed, sym.volume_min)
        profit = self.profit(position, t) * closed / position.volume
        remaining = position.volume - closed
        self._realise(profit)
        if remaining < sym.volume_min / 2:
            self.positions.remove(position)
        else:
            position.volume = normalize2(remaining)
        return True, '{"ticket":%d,"closed_volume":%s,"remaining_volume":%s,"profit":%s}' % (
            position.ticket, dec(closed, 2), dec(remaining, 2), dec(profit, 2))

    def get_positions(self, line):
        script = self.script.current()
        if "positions_fail" in script:
            return False, str(script["positions_fail"])
        if "positions" in script:
            return True, "[" + ",".join(
                '{"ticket":%d,"symbol":"%s","type":"%s","volume":%s,"price":%s,"sl":%s,"tp":%s,"profit":%s}' % (
                    int(p["ticket"]), escape(str(p["symbol"])), escape(str(p["type"])),
                    dec(float(p.get("volume", 0.01)), 2), dec(float(p["price"]), 5),
                    dec(float(p.get("sl", 0.0)), 5), dec(float(p.get("tp", 0.0)), 5),
                    dec(float(p["profit"]), 2)) for p in script["positions"]) + "]"
        t = self.now()
        parts = []
        for p in self.positions:
            if p.magic != MAGIC:
                continue
            parts.append('{"ticket":%d,"symbol":"%s","type":"%s","volume":%s,"price":%s,'
                         '"sl":%s,"tp":%s,"profit":%s}' % (
                             p.ticket, escape(p.symbol.name), "buy" if p.side == "buy" else "sell",
                             dec(p.volume, 2), dec(p.price, 5), dec(p.sl, 5), dec(p.tp, 5),
                             dec(self.profit(p, t), 2)))
        return True, "[" + ",".join(parts) + "]"

    def get_symbols(self, line):
        names = [n for n in self.market_watch if len(n) <= MAX_SYMBOL_NAME]
        return True, "[" + ",".join('"%s"' % escape(n) for n in names) + "]"

    def calendar_events(self, start, end, server_now):
        """Events of the simulated calendar with start <= time <= end (server clock)."""
        currencies = [c for c, w in CALENDAR_WEIGHTS for _ in range(w)]
        # The calendar holds history from the first bar on and a year ahead.
        start = max(start, HISTORY_START)
        end = min(end, server_now + 366 * 86400)
        events = []
        for day in range(start // 86400, end // 86400 + 1):
            rng = random.Random("%s|calendar|%d" % (self.opts.seed, day))
            for _ in range(4 + rng.randrange(5)):
                currency = rng.choice(currencies)
                name, impact = rng.choice(CALENDAR[currency])
                when = day * 86400 + rng.randrange(96) * 900
                forecast = round(rng.uniform(-1.0, 5.0), 1)
                previous = round(forecast + rng.uniform(-0.5, 0.5), 1)
                actual = round(forecast + rng.gauss(0.0, 0.4), 1)
                without_figures = rng.random() < 0.1
                if start <= when <= end:
                    events.append((when, currency, impact, name,
                                   None if without_figures or when > server_now else actual,
                                   None if without_figures else forecast,
                                   None if without_figures else previous))
        events.sort(key=lambda e: e[0])
        return events

    def get_calendar_events(self, line):
        if self.opts.calendar_fail:
            return False, "CalendarValueHistory failed: %d" % CALENDAR_FAILURE
        ahead = to_int(ea_number(line, "hours_ahead"))
        back = to_int(ea_number(line, "hours_back"))
        if ahead <= 0:
            ahead = 4
        if back <= 0:
            back = 1
        server_now = self.now() + self.opts.gmt_offset
        start, end = server_now - back * 3600, server_now + ahead * 3600
        scripted = self.script.current().get("calendar")
        if scripted is not None:
            events = [(int(e["minutes"]) * 60 + server_now if "minutes" in e else e["time"], e["currency"],
                       e["impact"], e["name"], e.get("actual"), e.get("forecast"), e.get("previous"))
                      for e in scripted]
        elif self.calendar is not None:
            events = [e for e in self.calendar if start <= e[0] <= end]
        else:
            events = self.calendar_events(start, end, server_now)
        if not events:
            # The terminal reports "no data" (4004) for an empty window; the expert answers a bare [].
            return True, "[]"

        def figure(v):
            return "null" if v is None else dec(v, 3)

        parts = ['{"time":"%s","currency":"%s","impact":"%s","name":"%s","actual":%s,'
                 '"forecast":%s,"previous":%s}' % (
                     e[0] if isinstance(e[0], str) else server_time_text(e[0]), e[1], e[2], escape(e[3]), figure(e[4]),
                     figure(e[5]), figure(e[6])) for e in events]
        return True, '{"gmt_offset":%d,"events":[%s]}' % (self.opts.gmt_offset, ",".join(parts))

    # -- scenario controls --

    def append_bar(self, symbol, timeframe, bar):
        sym = self.symbol(symbol)
        if sym is None:
            sym = self.market_watch[symbol] = Symbol(symbol, self.opts.seed)
        sym.append_bar(period_of(timeframe), parse_bar(bar))

    def drop_ticket(self, ticket):
        """The position leaves the book as if closed on the terminal, its profit realised."""
        for position in self.positions:
            if position.ticket == ticket:
                self._realise(self.profit(position, self.now()) + position.swap)
                self.positions.remove(position)
                return
        raise ValueError("no position with ticket %d" % ticket)

    def pin_account(self, figures):
        for key, value in figures.items():
            if key == "leverage":
                if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
                    raise ValueError("leverage must be a whole number above 0")
                self.leverage = value
            elif key in self.pinned:
                if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float))):
                    raise ValueError("%s must be a number or null" % key)
                self.pinned[key] = None if value is None else float(value)
            else:
                raise ValueError("unknown account figure %r" % key)

    def set_calendar(self, events):
        if not isinstance(events, list):
            raise ValueError("events must be a list")
        self.calendar = sorted((parse_calendar_event(e) for e in events), key=lambda e: e[0])

    # -- chart --

    def _clear_family(self, prefix):
        kept = [n for n in self.chart_objects if not n.startswith(prefix)]
        cleared = len(self.chart_objects) - len(kept)
        self.chart_objects = kept
        return cleared

    def _create(self, name):
        # Creating an existing name moves that object; it still counts as drawn.
        if name not in self.chart_objects:
            self.chart_objects.append(name)
        return 1

    def draw_waves(self, line):
        cleared = self._clear_family("EW_")
        drawn = 0
        prefixes = {"primary": "P", "intermediate": "I", "minor": "M"}
        body, count = ea_array(line, "waves")
        for i in range(count):
            wave = ea_nth_object(body, i)
            label = ea_string(wave, "label")
            if label == "" or ea_number(wave, "price") <= 0:
                continue
            degree = prefixes.get(ea_string(wave, "degree"), "U")
            drawn += self._create("EW_%s_%s" % (degree, label.replace("(", "").replace(")", "")))
        body, count = ea_array(line, "fib_levels")
        for i in range(count):
            level = ea_nth_object(body, i)
            if ea_number(level, "price") <= 0:
                continue
            label = ea_string(level, "label").replace(".", "").replace("%", "").replace(" ", "_")
            drawn += self._create("EW_FIB_" + label)
        body, count = ea_array(line, "trendlines")
        for i in range(count):
            trend = ea_nth_object(body, i)
            if ea_number(trend, "price1") <= 0 or ea_number(trend, "price2") <= 0:
                continue
            drawn += self._create("EW_TREND_%d" % i)
        zone = ea_object(line, "golden_zone")
        if zone and ea_number(zone, "price_low") > 0 and ea_number(zone, "price_high") > 0:
            drawn += self._create("EW_GZ_LO") + self._create("EW_GZ_HI")
            if ea_string(zone, "time_start") != "" and ea_string(zone, "time_end") != "":
                drawn += self._create("EW_GZ_BG")
        return True, '{"drawn":%d,"cleared":%d}' % (drawn, cleared)

    def clear_waves(self, line):
        return True, '{"cleared":%d}' % self._clear_family("EW_")

    def draw_trades(self, line):
        cleared = self._clear_family("TM_")
        drawn = 0
        body, count = ea_array(line, "markers")
        for i in range(count):
            marker = ea_nth_object(body, i)
            if ea_number(marker, "price") <= 0 or ea_string(marker, "time") == "":
                continue
            short = ea_string(marker, "trade_id")[:8]
            kind = ea_string(marker, "marker_type")
            if kind == "entry":
                drawn += self._create("TM_EN_" + short)
                if ea_number(marker, "stop_loss") > 0:
                    drawn += self._create("TM_SL_" + short)
                if ea_number(marker, "take_profit") > 0:
                    drawn += self._create("TM_TP_" + short)
            elif kind == "exit":
                drawn += self._create("TM_EX_" + short) + self._create("TM_PL_" + short)
        body, count = ea_array(line, "connectors")
        for i in range(count):
            connector = ea_nth_object(body, i)
            if ea_number(connector, "entry_price") <= 0 or ea_number(connector, "exit_price") <= 0:
                continue
            drawn += self._create("TM_CONN_" + ea_string(connector, "trade_id")[:8])
        return True, '{"drawn":%d,"cleared":%d}' % (drawn, cleared)

    def clear_trades(self, line):
        return True, '{"cleared":%d}' % self._clear_family("TM_")


# ---------------------------------------------------------------------------
# Connection


def say(text):
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError:
        pass


def warn(text):
    try:
        sys.stderr.write("sim-ea: " + text + "\n")
        sys.stderr.flush()
    except OSError:
        pass


class Link:
    """One connection to the bridge, with the fault modes applied to what is written."""

    def __init__(self, sock, opts):
        self.sock = sock
        self.opts = opts
        # Delayed replies are written from timer threads.
        self.lock = threading.Lock()
        self.last_send_ok = time.monotonic()
        if opts.split_writes:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def write(self, data):
        with self.lock:
            return self._write(data)

    def _write(self, data):
        try:
            if self.opts.split_writes and len(data) >= 4:
                middle = len(data) // 2
                for chunk in (data[:1], data[1:middle], data[middle:-1], data[-1:]):
                    self.sock.sendall(chunk)
                    time.sleep(0.01)
            else:
                self.sock.sendall(data)
        except OSError:
            return False
        self.last_send_ok = time.monotonic()
        return True

    def send_registration(self, line):
        data = line.encode("utf-8") + b"\n"
        if self.opts.merge_writes:
            data += HEARTBEAT.encode("utf-8") + b"\n"
        return self.write(data)

    def send_heartbeat(self):
        return self.write(HEARTBEAT.encode("utf-8") + b"\n")

    def send_reply(self, line, cut):
        if self.opts.junk_lines:
            for junk in JUNK_LINES:
                if not self.write(junk + b"\n"):
                    return False
        data = line.encode("utf-8")
        if cut:
            return self.write(data)
        data += b"\n"
        if self.opts.merge_writes:
            data = HEARTBEAT.encode("utf-8") + b"\n" + data
        return self.write(data)

    def close_after_cut(self):
        """Half-close, let the bridge see the end, then drain so closing sends no reset."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            deadline = time.monotonic() + 2.0
            self.sock.settimeout(0.2)
            while time.monotonic() < deadline:
                try:
                    if not self.sock.recv(65536):
                        break
                except socket.timeout:
                    continue
        except OSError:
            pass


class RequestLog:
    def __init__(self, path):
        self.file = open(path, "ab") if path else None

    def write(self, raw):
        if self.file is not None:
            self.file.write(raw + b"\n")
            self.file.flush()


class Controls:
    """The control port: a test steers the running simulator, one JSON object a line.

    Each line is answered with {"ok":true} (with the control's values: "open_position"
    answers the order's reply, its ticket and price) or {"ok":false,"error":TEXT} once it has taken effect, so a
    test can act on the simulator's new state right away.
    """

    def __init__(self, terminal, port):
        self.terminal = terminal
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self._bridge = None
        self._bridge_lock = threading.Lock()
        self.dropped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def attach(self, sock):
        with self._bridge_lock:
            self._bridge = sock
            self.dropped = False

    def detach(self):
        with self._bridge_lock:
            self._bridge = None

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._client, args=(conn,), daemon=True).start()

    def _client(self, conn):
        with conn:
            pending = b""
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    raw, pending = pending.split(b"\n", 1)
                    if not raw.strip():
                        continue
                    result = self.apply_line(raw)
                    answer = {"ok": False, "error": result} if isinstance(result, str) else {"ok": True, **(result or {})}
                    try:
                        conn.sendall(json.dumps(answer).encode("utf-8") + b"\n")
                    except OSError:
                        return

    def apply_line(self, raw):
        """None or the control's values when it took effect, else the text of why it did not."""
        try:
            command = json.loads(raw.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return "not a JSON line"
        if not isinstance(command, dict):
            return "a control must be a JSON object"
        name = command.pop("command", None)
        try:
            if name == "disconnect":
                return self.disconnect()
            with self.terminal.lock:
                return self.apply(name, command)
        except (ValueError, TypeError, KeyError) as error:
            return "%s: %s" % (name, error)

    def apply(self, name, args):
        terminal = self.terminal
        if name == "append_bar":
            terminal.append_bar(args["symbol"], args["timeframe"], args["bar"])
        elif name == "drop_ticket":
            ticket = args["ticket"]
            if isinstance(ticket, bool) or not isinstance(ticket, int):
                raise ValueError("ticket must be a whole number")
            terminal.drop_ticket(ticket)
        elif name == "fail_next_close":
            terminal.fail_next_close = True
        elif name == "refuse_next_order":
            if not isinstance(args.get("error"), str):
                raise ValueError("error must be a text")
            terminal.refuse_next_order = args["error"]
        elif name == "set_calendar":
            terminal.set_calendar(args["events"])
        elif name == "set_account":
            terminal.pin_account(args)
        elif name == "open_position":
            # An order as the expert takes it from the bridge: a test starts with
            # positions the terminal holds and knows their tickets.
            ok, reply = terminal.send_order(json.dumps(args, separators=(",", ":")))
            if not ok:
                raise ValueError(reply)
            return json.loads(reply)
        else:
            return "unknown control %r" % (name,)
        return None

    def disconnect(self):
        with self._bridge_lock:
            if self._bridge is None:
                return "disconnect: not connected"
            self.dropped = True
            try:
                self._bridge.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return None


def serve_connection(sock, terminal, opts, log, controls=None):
    """Registers, then heartbeats and answers requests until the connection ends."""
    link = Link(sock, opts)
    if not link.send_registration(terminal.registration()):
        warn("Registration send failed")
        return
    say("sim-ea: registered")
    heartbeat = not opts.no_heartbeat
    period = opts.heartbeat_interval
    last_heartbeat = time.monotonic()
    pending = b""
    cut_pending = opts.no_newline_then_close
    while True:
        now = time.monotonic()
        if heartbeat and now - link.last_send_ok > 3 * period:
            warn("Connection stale (no successful send in %dms), forcing reconnect"
                 % int((now - link.last_send_ok) * 1000))
            return
        if heartbeat and now - last_heartbeat >= period:
            last_heartbeat = now
            if not link.send_heartbeat():
                warn("Heartbeat send failed, reconnecting")
                return
        wait = max(0.0, period - (time.monotonic() - last_heartbeat)) if heartbeat else None
        if opts.stop_reading:
            time.sleep(wait if wait is not None else 3600.0)
            continue
        ready, _, _ = select.select([sock], [], [], wait)
        if not ready:
            continue
        try:
            data = sock.recv(65536)
        except OSError as error:
            warn("read failed: %s" % error)
            return
        if not data:
            warn("Disconnected through the control port" if controls and controls.dropped
                 else "Server closed connection")
            return
        pending += data
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            log.write(raw)
            text = raw.decode("utf-8", "replace").strip(" \t\r\n")
            if len(text) < 3:
                continue
            reply = terminal.process(text)
            if opts.never_reply:
                continue
            held = terminal.script.reply_delay(text)
            if held > 0:
                timer = threading.Timer(held, link.send_reply, (reply, False))
                timer.daemon = True
                timer.start()
                continue
            if opts.reply_delay > 0:
                time.sleep(opts.reply_delay)
            if not link.send_reply(reply, cut_pending):
                warn("Response send failed, reconnecting")
                return
            if cut_pending:
                link.close_after_cut()
                return


def run_expert(opts):
    terminal = Terminal(opts)
    log = RequestLog(opts.log_requests)
    controls = None
    if opts.control_port is not None:
        try:
            controls = Controls(terminal, opts.control_port)
        except OSError as error:
            warn("cannot open the control port %d: %s" % (opts.control_port, error))
            return 1
        say("sim-ea: control port %d" % controls.port)
    attempts = 0
    last_attempt = None
    first = True
    while True:
        if not first:
            # At most one attempt per interval, counted from the previous attempt.
            due = 0.2 if last_attempt is None else last_attempt + opts.reconnect_interval - time.monotonic()
            if due > 0:
                time.sleep(due)
            last_attempt = time.monotonic()
        first = False
        try:
            sock = socket.create_connection((opts.host, opts.port), timeout=3.0)
        except OSError:
            attempts += 1
            if attempts <= 1 or attempts % 20 == 0:
                warn("Connect attempt %d failed (%s:%d)" % (attempts, opts.host, opts.port))
            continue
        attempts = 0
        sock.settimeout(30.0)
        say("sim-ea: connected")
        if controls:
            controls.attach(sock)
        try:
            serve_connection(sock, terminal, opts, log, controls)
        finally:
            if controls:
                controls.detach()
            try:
                sock.close()
            except OSError:
                pass
            say("sim-ea: disconnected")
        if opts.once:
            return 0


# ---------------------------------------------------------------------------
# Proxy client


def run_proxy(opts):
    try:
        params = json.loads(opts.params)
    except ValueError as error:
        warn("--params is not JSON: %s" % error)
        return 2
    if not isinstance(params, dict):
        warn("--params must be a JSON object")
        return 2
    message = {"type": "proxy_request", "id": opts.id, "action": opts.action}
    if opts.token is not None:
        message["token"] = opts.token
    for key, value in params.items():
        if key in ("type", "id", "action") or (key == "token" and opts.token is not None):
            warn("--params must not carry %r" % key)
            return 2
        message[key] = value
    line = json.dumps(message, separators=(",", ":"), ensure_ascii=False)
    deadline = time.monotonic() + opts.timeout
    try:
        sock = socket.create_connection((opts.host, opts.port), timeout=3.0)
    except OSError as error:
        warn("cannot connect to %s:%d: %s" % (opts.host, opts.port, error))
        return 1
    with sock:
        try:
            sock.sendall(line.encode("utf-8") + b"\n")
        except OSError as error:
            warn("send failed: %s" % error)
            return 1
        pending = b""
        while True:
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                if is_request_line(raw):
                    # The bridge may pick this connection for a request of its own.
                    warn("ignored a request sent to the proxy client: %r" % raw[:200])
                    continue
                if raw.strip() == b"":
                    continue
                try:
                    sys.stdout.buffer.write(raw + b"\n")
                    sys.stdout.flush()
                except OSError:
                    pass
                return 0
            left = deadline - time.monotonic()
            if left <= 0:
                break
            sock.settimeout(left)
            try:
                data = sock.recv(65536)
            except socket.timeout:
                break
            except OSError as error:
                warn("read failed: %s" % error)
                break
            if not data:
                break
            pending += data
    say("sim-ea: no reply")
    return 3


def is_request_line(raw):
    try:
        value = json.loads(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return False
    return isinstance(value, dict) and "action" in value


# ---------------------------------------------------------------------------


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="sim_ea.py",
        description="Simulated MetaTrader 5 expert advisor (or, with --proxy, a local proxy client).")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8765)
    p.add_argument("--login", type=int, default=51234567)
    p.add_argument("--server", default="SimBroker-Demo")
    p.add_argument("--balance", type=float, default=10000.0)
    p.add_argument("--symbol", default="EURUSD", help="chart symbol sent in the registration")
    p.add_argument("--no-symbol", action="store_true", help="register without a chart symbol")
    p.add_argument("--symbols", default=DEFAULT_SYMBOLS, help="comma-separated Market Watch")
    p.add_argument("--seed", default="1", help="seed of prices and calendar")
    p.add_argument("--heartbeat-interval", type=float, default=10.0, metavar="SECONDS")
    p.add_argument("--reconnect-interval", type=float, default=3.0, metavar="SECONDS")
    p.add_argument("--gmt-offset", type=int, default=7200, metavar="SECONDS",
                   help="trade server clock minus GMT")
    p.add_argument("--log-requests", metavar="FILE", help="append every received line to FILE")
    p.add_argument("--once", action="store_true", help="exit when the first connection ends")
    scenario = p.add_argument_group("scenarios")
    scenario.add_argument("--candles", metavar="FILE",
                          help="candle series per symbol and timeframe (JSON), served in place of generated bars")
    scenario.add_argument("--equity", type=float, help="report this equity")
    scenario.add_argument("--margin-free", type=float, help="report this free margin")
    scenario.add_argument("--margin-level", type=float, help="report this margin level (percent)")
    scenario.add_argument("--leverage", type=int, default=LEVERAGE)
    scenario.add_argument("--no-auto-close", action="store_true",
                          help="never close positions at their stop or target")
    scenario.add_argument("--control-port", type=int, metavar="PORT",
                          help="take controls on 127.0.0.1:PORT (0 picks a free port)")
    p.add_argument("--script", metavar="FILE", help="JSON file of scripted answers, read again when it changes")
    faults = p.add_argument_group("fault modes")
    faults.add_argument("--reply-delay", type=float, default=0.0, metavar="SECONDS")
    faults.add_argument("--never-reply", action="store_true")
    faults.add_argument("--no-newline-then-close", action="store_true")
    faults.add_argument("--split-writes", action="store_true")
    faults.add_argument("--merge-writes", action="store_true")
    faults.add_argument("--junk-lines", action="store_true")
    faults.add_argument("--stop-reading", action="store_true")
    faults.add_argument("--no-heartbeat", action="store_true")
    faults.add_argument("--old-ea", action="store_true")
    faults.add_argument("--no-close-partial", action="store_true",
                        help="answer close_partial as a program older than it")
    faults.add_argument("--calendar-fail", action="store_true")
    faults.add_argument("--no-money", action="store_true")
    faults.add_argument("--order-without-ticket", action="store_true")
    proxy = p.add_argument_group("proxy client")
    proxy.add_argument("--proxy", action="store_true")
    proxy.add_argument("--token")
    proxy.add_argument("--id", default="p1")
    proxy.add_argument("--action", default="ping")
    proxy.add_argument("--params", default="{}", metavar="JSON")
    proxy.add_argument("--timeout", type=float, default=5.0, metavar="SECONDS")
    opts = p.parse_args(argv)
    if not 0 < opts.port < 65536:
        p.error("--port must be 1..65535")
    if opts.heartbeat_interval <= 0:
        p.error("--heartbeat-interval must be positive")
    if opts.reconnect_interval < 0 or opts.reply_delay < 0 or opts.timeout < 0:
        p.error("intervals, delays and time-outs cannot be negative")
    if opts.leverage <= 0:
        p.error("--leverage must be above 0")
    if opts.control_port is not None and not 0 <= opts.control_port < 65536:
        p.error("--control-port must be 0..65535")
    if opts.candles is not None:
        try:
            opts.candles = load_candle_file(opts.candles)
        except (OSError, ValueError) as error:
            p.error("--candles %s: %s" % (opts.candles, error))
    names = []
    for name in opts.symbols.split(","):
        name = name.strip()
        if name and name not in names:
            names.append(name)
    opts.symbols = names
    if opts.no_symbol:
        opts.symbol = None
    return opts


def quit_quietly(signum, frame):
    # One stop is enough: a second signal (Ctrl-C reaches a whole process
    # group, and scripts/run stops its children again on exit) would
    # otherwise land in the middle of the interpreter's own shutdown and
    # print a traceback there.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    raise SystemExit(0)


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    # A terminated simulator closes its socket cleanly instead of vanishing.
    signal.signal(signal.SIGTERM, quit_quietly)
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signal.signal(signal.SIGINT, quit_quietly)
    if opts.proxy:
        return run_proxy(opts)
    return run_expert(opts)


if __name__ == "__main__":
    sys.exit(main())
