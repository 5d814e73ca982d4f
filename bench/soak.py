#!/usr/bin/env python3
"""Soak run: the bench build of the app, signed in against the development console, for a long
time under load, with the agent's connection dropped every 30 s. bench/soak starts it inside
scripts/with-keyring (private D-Bus, unlocked gnome-keyring, throw-away HOME).

Between the app and the console sits a local listener. A connection that sends a request is an
HTTP request and is passed on to the console; a connection that stays silent is the agent's, and
is held. After holding it for 30 s the listener closes the agent's connection and stops listening for 5 s (a
server going away, longer than the home screen's 2 s status poll, so that a loss is visible),
then listens again on the same port. The stand-in agent writes 100 log lines per second.
"""

import argparse
import http.client
import json
import os
import re
import select
import socket
import subprocess
import sys
import threading
import time

DROP_EVERY = 30.0
DOWN_FOR = 5.0
SILENT_AFTER = 1.5


class Listener:
    def __init__(self, console_port):
        self.console_port = console_port
        self.lock = threading.Lock()
        self.held = []
        self.drops = 0
        self.drop_times = []
        self.sock = self._listen(0)
        self.port = self.sock.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self._accept_loop, daemon=True).start()
        threading.Thread(target=self._drop_loop, daemon=True).start()

    def _listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(16)
        return s

    def _accept_loop(self):
        while not self.stopping:
            with self.lock:
                sock = self.sock
            if sock is None:
                time.sleep(0.05)
                continue
            try:
                ready, _, _ = select.select([sock], [], [], 0.2)
                if not ready:
                    continue
                conn, _ = sock.accept()
            except OSError:
                continue
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        ready, _, _ = select.select([conn], [], [], SILENT_AFTER)
        if not ready:
            with self.lock:
                self.held.append(conn)
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.console_port))
        except OSError:
            conn.close()
            return
        pump(conn, upstream)

    def _drop_loop(self):
        while not self.stopping:
            time.sleep(DROP_EVERY)
            with self.lock:
                held, self.held = self.held, []
                sock, self.sock = self.sock, None
            sock.close()
            live = [c for c in held if is_open(c)]
            for c in held:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()
            if live:
                self.drops += 1
                self.drop_times.append(time.monotonic())
            time.sleep(DOWN_FOR)
            new = self._listen(self.port)
            with self.lock:
                self.sock = new


def is_open(conn):
    try:
        ready, _, _ = select.select([conn], [], [], 0)
        return not ready or conn.recv(1, socket.MSG_PEEK) != b""
    except OSError:
        return False


def pump(a, b):
    def one_way(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    t = threading.Thread(target=one_way, args=(b, a), daemon=True)
    t.start()
    one_way(a, b)
    t.join()
    a.close()
    b.close()


def sign_up(port):
    """Signs up at the console as a user would and returns the node token it hands out."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    body = json.dumps({"email": "soak@example.com", "password": "soak-password-1",
                       "name": "Soak"})
    conn.request("POST", "/api/auth/sign-up/email", body, {"Content-Type": "application/json"})
    reply = conn.getresponse()
    reply.read()
    if reply.status != 200:
        sys.exit(f"soak: sign-up failed with {reply.status}")
    cookies = "; ".join(v.split(";", 1)[0] for k, v in reply.getheaders()
                        if k.lower() == "set-cookie")
    conn.request("POST", "/api/node/group/local", b"",
                 {"Content-Type": "application/json", "Cookie": cookies})
    reply = conn.getresponse()
    group = json.loads(reply.read())
    if reply.status != 200 or not isinstance(group.get("token"), str):
        sys.exit(f"soak: node group failed with {reply.status}")
    return group["token"]


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                values[m.group(1)] = int(m.group(2))
    return values["Rss"] / 1024, (values["Private_Clean"] + values["Private_Dirty"]) / 1024


def slope_per_hour(samples):
    """Least-squares slope of (minutes, MiB) in MiB per hour."""
    if len(samples) < 2:
        return float("nan")
    n = len(samples)
    mx = sum(t for t, _ in samples) / n
    my = sum(v for _, v in samples) / n
    den = sum((t - mx) ** 2 for t, _ in samples)
    return 60 * sum((t - mx) * (v - my) for t, v in samples) / den if den else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--minutes", type=float, default=30)
    args = parser.parse_args()
    seconds = args.minutes * 60

    data_dir = os.path.join(os.environ["HOME"], "soak-console")
    console = subprocess.Popen([os.path.join(args.bin, "tarvik-devconsole"), "--data-dir",
                                data_dir, "--port", "0"], stdout=subprocess.PIPE, text=True)
    procs = [console]
    try:
        first = console.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)", first)
        if not m:
            sys.exit(f"soak: the console did not start: {first!r}")
        console_port = int(m.group(1))
        threading.Thread(target=lambda: [None for _ in console.stdout], daemon=True).start()

        token = sign_up(console_port)
        app_bin = os.path.join(args.bin, "tarvik-bench-app")
        seed = subprocess.run([app_bin, "--seed-token", token], capture_output=True, text=True)
        if seed.returncode != 0:
            sys.exit(f"soak: could not store the token: {seed.stderr.strip()}")

        listener = Listener(console_port)
        env = dict(os.environ, TARVIK_AGENT_BENCH_LOG_RATE="100")
        app = subprocess.Popen([app_bin, "--console-url", f"http://127.0.0.1:{listener.port}",
                                "--start-agent", "--stall-from", "0", "--stall-for",
                                str(seconds), "--run-for", str(seconds + 2)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=env)
        procs.append(app)
        values = {}

        def read():
            for line in app.stdout:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "bench":
                    values[parts[1]] = int(parts[2])

        reader = threading.Thread(target=read, daemon=True)
        reader.start()

        start = time.monotonic()
        samples = []
        print(f"soak: {args.minutes:g} min, console :{console_port}, listener :{listener.port}, "
              f"load {open('/proc/loadavg').read().split()[0]}", flush=True)
        print(f"{'min':>4} {'RSS MiB':>8} {'USS MiB':>8} {'drops':>6} {'lost':>5} "
              f"{'reconn':>6}", flush=True)
        minute = 0
        while minute * 60 <= seconds:
            while time.monotonic() - start < minute * 60:
                if app.poll() is not None:
                    sys.exit(f"soak: the app ended early with {app.returncode}")
                time.sleep(0.5)
            rss, uss = memory(app.pid)
            samples.append((minute, rss, uss))
            print(f"{minute:>4} {rss:>8.2f} {uss:>8.2f} {listener.drops:>6} "
                  f"{values.get('agent_lost', 0):>5} {values.get('agent_reconnected', 0):>6}",
                  flush=True)
            minute += 1
        app.wait(timeout=60)
        reader.join(timeout=5)
        listener.stopping = True

        after5 = [(t, r, u) for t, r, u in samples if t >= 5]
        rss_h = slope_per_hour([(t, r) for t, r, _ in after5])
        uss_h = slope_per_hour([(t, u) for t, _, u in after5])
        # A drop made in the last 8 s (5 s down, a 2 s poll, a margin) may not have been seen
        # by the time the app ended; it is neither seen nor missed.
        ended = time.monotonic()
        drops = sum(1 for t in listener.drop_times if ended - t > 8)
        seen = values.get("agent_reconnected", 0)
        lost = values.get("agent_lost", 0)
        print()
        print("| Measure | Value | Goal |")
        print("|---|---|---|")
        print(f"| Duration | {args.minutes:g} min | |")
        print(f"| RSS first / 5 min / last (MiB) | {samples[0][1]:.2f} / "
              f"{next((r for t, r, _ in samples if t == 5), float('nan')):.2f} / "
              f"{samples[-1][1]:.2f} | |")
        print(f"| Memory growth after 5 min, RSS (MiB/h, least squares) | {rss_h:.3f} | < 1 |")
        print(f"| Memory growth after 5 min, USS (MiB/h, least squares) | {uss_h:.3f} | < 1 |")
        print(f"| Worst event-loop stall (ms) | {values.get('stall_worst_us', -1) / 1000:.2f} | |")
        print(f"| Stalls over 16 ms (of ticks) | {values.get('stall_over_16ms', -1)} of "
              f"{values.get('stall_ticks', -1)} | 0 |")
        print(f"| Drops made / losses seen / reconnections seen | {drops} / {lost} / {seen} | |")
        print(f"| Reconnections missed | {max(0, drops - seen)} | 0 |")
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()


if __name__ == "__main__":
    main()
