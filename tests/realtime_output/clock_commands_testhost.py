#!/usr/bin/env python3
"""The live performance clock through quorvane-testhost over HTTP.

The main window starts a clock at 60 fps: its event stream hears pulses with the sequences
1, 2, 3, ... and 57 to 63 of them in one second, while the Canvas Output window's stream hears
none; after the stop at most the one pulse already under way arrives. The Canvas Output window
is turned away by its allow-list, and a rate out of range is refused.

usage: clock_commands_testhost.py QUORVANE_TESTHOST
"""

import http.client
import json
import re
import subprocess
import sys
import tempfile
import threading
import time

PULSE = "quorvane:live-performance-clock-pulse"
PATIENCE = 30.0  # seconds any wait for a condition may take before the test fails


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        if not ok:
            print("FAIL:", what)
            self.count += 1
        return ok


class EventStream:
    """The server-sent events of one window, read on a thread of their own: every pulse is
    kept with the time it arrived."""

    def __init__(self, port, token):
        self.lock = threading.Condition()
        self.connected = False
        self.pulses = []  # (arrival, payload)
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
        self.conn.request("GET", "/events", headers={"x-quorvane-token": token})
        self.response = self.conn.getresponse()
        if self.response.status != 200:
            raise RuntimeError(f"/events answered {self.response.status}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for raw in self.response:
                line = raw.decode().rstrip("\n")
                now = time.monotonic()
                with self.lock:
                    if line == ": connected":
                        self.connected = True
                    elif line.startswith("data: "):
                        message = json.loads(line[len("data: "):])
                        if message.get("event") == PULSE:
                            self.pulses.append((now, message["payload"]))
                    self.lock.notify_all()
        except (OSError, ValueError):
            pass

    def wait(self, condition):
        with self.lock:
            return self.lock.wait_for(lambda: condition(self), timeout=PATIENCE)

    def snapshot(self):
        with self.lock:
            return list(self.pulses)


def main():
    exe = sys.argv[1]
    failures = Failures()
    with tempfile.TemporaryFile() as stderr:
        host = subprocess.Popen([exe, "--port", "0", "--open-realtime-output"],
                                stdout=subprocess.PIPE, stderr=stderr, text=True)
        try:
            run(host, failures)
        finally:
            host.terminate()
            try:
                code = host.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                host.kill()
                code = host.wait()
            if not failures.check(code == 0, f"host exit code {code}"):
                stderr.seek(0)
                sys.stdout.write(stderr.read().decode(errors="replace")[-4000:])
    if failures.count:
        print(f"{failures.count} failure(s)")
        return 1
    print("ok")
    return 0


def run(host, failures):
    start = re.fullmatch(r"quorvane-testhost listening on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})",
                         host.stdout.readline().strip())
    if not start:
        raise RuntimeError("bad start line")
    port, main_token = int(start.group(1)), start.group(2)
    window = re.search(r"^quorvane-testhost window realtime-output at .*[?&]token=([0-9a-f]{64})$",
                       host.stdout.readline().strip())
    if not window:
        raise RuntimeError("bad window line")
    output_token = window.group(1)

    def call(token, name, args):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=PATIENCE)
        conn.request("POST", f"/invoke/{name}", body=json.dumps(args),
                     headers={"x-quorvane-token": token, "content-type": "application/json"})
        response = conn.getresponse()
        answer = (response.status, response.read().decode())
        conn.close()
        return answer

    main_events = EventStream(port, main_token)
    output_events = EventStream(port, output_token)
    for stream in (main_events, output_events):
        if not stream.wait(lambda s: s.connected):
            raise RuntimeError("an event stream did not connect")

    refused = call(output_token, "start_live_performance_clock", {"targetFps": 60})
    failures.check(refused[0] != 200 and refused[1] ==
                   "canvas output window is not allowed to invoke start_live_performance_clock",
                   f"start from the Canvas Output window: {refused}")
    failures.check(call(main_token, "start_live_performance_clock", {"targetFps": 0.5}) ==
                   (400, "Live clock FPS must be finite and between 1 and 120"), "rate 0.5")

    started = call(main_token, "start_live_performance_clock", {"targetFps": 60})
    if not failures.check(started == (200, "1"), f"start at 60: {started}"):
        return
    # Pulses past the first few, so that the measured second lies in the steady run.
    if not failures.check(main_events.wait(lambda s: len(s.pulses) >= 10), "ten pulses"):
        return
    begin = main_events.snapshot()[4][0]
    end = begin + 1.0
    if not failures.check(main_events.wait(lambda s: s.pulses[-1][0] > end), "a second of pulses"):
        return
    pulses = main_events.snapshot()
    in_second = sum(1 for at, _ in pulses if begin <= at < end)
    failures.check(57 <= in_second <= 63, f"{in_second} pulses in one second")
    expected = [{"generation": 1, "sequence": i + 1, "targetFps": 60} for i in range(len(pulses))]
    failures.check([p for _, p in pulses] == expected, "pulse payloads 1, 2, 3, ...")

    stopped = call(main_token, "stop_live_performance_clock", {"generation": 1})
    stopped_at = time.monotonic()
    failures.check(stopped == (200, "true"), f"stop: {stopped}")
    failures.check(call(main_token, "stop_live_performance_clock", {"generation": 1}) == (200, "false"),
                   "second stop")
    # A measured second after the stop: a tick under way when the stop came may still arrive.
    while time.monotonic() < stopped_at + 1.0:
        time.sleep(0.05)
    late = [p for at, p in main_events.snapshot() if at >= stopped_at]
    failures.check(len(late) <= 1, f"{len(late)} pulses after the stop")
    failures.check(output_events.snapshot() == [], "pulses on the Canvas Output window's stream")


if __name__ == "__main__":
    sys.exit(main())
