#!/usr/bin/env python3
"""The virtual camera commands through quorvane-testhost over HTTP, as a user of this build
sees them: the camera library ships beside the program but nothing registers it, so the
status reads not installed, installing answers that this system cannot register it, and
enabling with the Canvas Output off asks for it first. The Canvas Output window's calls are
turned away.

usage: commands_testhost.py QUORVANE_TESTHOST
"""

import http.client
import json
import re
import subprocess
import sys
import tempfile

PATIENCE = 30.0  # seconds any call may take before the test fails


def main():
    exe = sys.argv[1]
    failures = []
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
            if code != 0:
                failures.append(f"host exit code {code}")
                stderr.seek(0)
                sys.stdout.write(stderr.read().decode(errors="replace")[-4000:])
    for failure in failures:
        print("FAIL:", failure)
    if failures:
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

    def check(ok, what):
        if not ok:
            failures.append(what)

    # Nothing registers the camera on this system: the status says so.
    status = '{"running":false,"installation":"unsupported","bundled":true,"error":null}'
    answer = call(main_token, "get_virtual_camera_status", {})
    check(answer == (200, status), f"status: {answer}")

    answer = call(main_token, "install_virtual_camera", {"remove": False})
    check(answer[0] != 200 and answer[1] == "Virtual camera registration is not supported on this system",
          f"install: {answer}")
    answer = call(main_token, "set_virtual_camera_enabled", {"enabled": True})
    check(answer[0] != 200 and answer[1] == "Open Canvas Output in Live mode before starting the virtual camera",
          f"enable with the Canvas Output off: {answer}")
    answer = call(main_token, "set_virtual_camera_enabled", {"enabled": False})
    check(answer == (200, status), f"disable: {answer}")

    for name, args in [("get_virtual_camera_status", {}), ("install_virtual_camera", {"remove": True}),
                       ("set_virtual_camera_enabled", {"enabled": True})]:
        answer = call(output_token, name, args)
        check(answer[0] != 200, f"{name} from the Canvas Output window: {answer}")

    answer = call(main_token, "get_virtual_camera_status", {})
    check(answer == (200, status), f"status at the end: {answer}")


if __name__ == "__main__":
    sys.exit(main())
