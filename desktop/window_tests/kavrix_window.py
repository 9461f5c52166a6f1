#!/usr/bin/env python3
"""kavrix itself on a display: the window host opens the page and answers its
calls; --headless, or no display named, serves the page over HTTP instead, and
so does a kavrix whose window module is missing, cut short or a FIFO, with a
warning that says why.
The executable itself links none of the window's libraries.

    kavrix_window.py <path to kavrix>      (run under xvfb-run)
"""
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HEADLESS_LINE = "kavrix: page at http://127.0.0.1:"
# Waits on kavrix stretch with how busy the machine is (up to ten times on a
# machine at ten times its cores); a passing wait ends at its event.
SLACK = min(10.0, max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1)))


def within(seconds):
    return seconds * SLACK

ANSWERED = "page call answered command=mt5_get_status"
NO_MODULE = "cannot load the window module; serving the page over HTTP instead"
WINDOW_LIBRARIES = ("gtk", "gdk", "webkit", "javascriptcore", "appindicator", "soup")


def links_no_window_library(kavrix):
    listed = subprocess.run(["ldd", kavrix], capture_output=True, text=True, check=True).stdout
    found = [l.strip() for l in listed.splitlines() if any(n in l for n in WINDOW_LIBRARIES)]
    if found:
        print("FAIL ldd: the executable links " + "; ".join(found))
        return False
    print("ok ldd")
    return True


def warned_of_module(reason):
    def check(_line, _proc, seen):
        warning = [l for l in seen if NO_MODULE in l]
        if not warning or "WARN" not in warning[0] or "kavrix-window.so" + reason not in warning[0]:
            return "no warning naming the module with %r" % reason
        return None
    return check


def headless_tray(line, proc, _seen):
    """Through the headless host's tray route: "setup" reaches the page's
    event stream, "quit" ends kavrix with status 0."""
    url = line[line.index("http://"):].strip()
    origin = url[: url.index("/", len("http://"))]
    with urllib.request.urlopen(url, timeout=within(10)) as r:
        html = r.read().decode()
    marker = 'name="kavrix-invoke-key" content="'
    key = html[html.index(marker) + len(marker):].split('"', 1)[0]
    events = urllib.request.urlopen(f"{origin}/events?key={key}", timeout=within(30))

    def tray(item):
        req = urllib.request.Request(f"{origin}/tray/{item}", data=b"{}", method="POST",
                                     headers={"X-Kavrix-Key": key, "Origin": origin,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=within(10)) as r:
            return r.read().decode()

    if tray("setup") != '{"ok":true,"value":null}':
        return "tray setup not accepted"
    got = [events.readline().decode().strip() for _ in range(2)]
    if got != ["event: tray-open-setup", "data: null"]:
        return f"event stream gave {got}"
    tray("quit")
    try:
        status = proc.wait(timeout=within(20))
    except subprocess.TimeoutExpired:
        return "quit from the tray did not end kavrix"
    return None if status == 0 else f"quit from the tray gave status {status}"


def run_case(kavrix, name, extra_args, env, expect, refuse, after=None):
    with tempfile.TemporaryDirectory(prefix="kavrix-window-") as tmp:
        cmd = [kavrix, "--data-dir", tmp, "--bridge-port", "0", "--port", "0", *extra_args]
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout], daemon=True).start()
        seen = []
        found = False
        deadline = time.monotonic() + within(90)
        try:
            while time.monotonic() < deadline and not found:
                try:
                    line = lines.get(timeout=0.5)
                except queue.Empty:
                    if proc.poll() is not None:
                        break
                    continue
                seen.append(line.rstrip("\n"))
                if refuse in line:
                    break
                found = expect in line
            if found and after:
                failure = after(line, proc, seen)
                if failure:
                    found = False
                    seen.append("FAILED: " + failure)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            try:
                status = proc.wait(timeout=within(30))
            except subprocess.TimeoutExpired:
                proc.kill()
                status = "killed"
        if not found or status != 0:
            print(f"FAIL {name}: expected {expect!r}, exit status {status}; output:")
            print("\n".join(seen[-40:]))
            return False
        print(f"ok {name}")
        return True


def main():
    kavrix = sys.argv[1]
    env = dict(os.environ, KAVRIX_LOG="info,kavrix_desktop=debug", NO_COLOR="1")
    if not env.get("DISPLAY"):
        print("run under xvfb-run")
        return 1
    no_display = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    module = os.path.join(os.path.dirname(os.path.abspath(kavrix)), "kavrix-window.so")
    with open(module, "rb") as f:
        half = f.read()
    half = half[: len(half) // 2]

    def missing(_path):
        pass

    def cut_short(path):
        with open(path, "wb") as f:
            f.write(half)

    def fifo(path):
        os.mkfifo(path)

    results = [links_no_window_library(kavrix)]
    # The same executable with no module, half a module or a FIFO beside it.
    for name, place, reason in (("no module", missing, ": cannot open shared object file"),
                                ("module cut short", cut_short, ": cut short at %d bytes" % len(half)),
                                ("module a FIFO", fifo, ": not a regular file")):
        alone = tempfile.mkdtemp(prefix="kavrix-alone-", dir=os.path.dirname(os.path.abspath(kavrix)))
        try:
            lone = os.path.join(alone, "kavrix")
            try:
                os.link(kavrix, lone)
            except OSError:
                shutil.copy2(kavrix, lone)
            place(os.path.join(alone, "kavrix-window.so"))
            results.append(run_case(lone, name, [], env, HEADLESS_LINE, ANSWERED, warned_of_module(reason)))
        finally:
            shutil.rmtree(alone, ignore_errors=True)
    results += [
        run_case(kavrix, "window", [], env, ANSWERED, HEADLESS_LINE),
        run_case(kavrix, "--headless", ["--headless"], env, HEADLESS_LINE, ANSWERED, headless_tray),
        run_case(kavrix, "no display", [], no_display, HEADLESS_LINE, ANSWERED),
    ]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
