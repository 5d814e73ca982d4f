#!/usr/bin/env python3
"""Whole-process measurements of the bench build of the app against the floor program.

Runs inside scripts/with-keyring (a private D-Bus session, an unlocked gnome-keyring and a
throw-away HOME), so the app reads its stored token from a real credential store. bench/run
starts it; run it by hand only the same way.
"""

import argparse
import http.server
import json
import os
import re
import select
import socketserver
import statistics
import subprocess
import sys
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def monotonic_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


class StandInServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """The console and download server the bench app is pointed at. It answers the update check
    with the app's own version (so no dialog opens) and otherwise only holds the agent's TCP
    connection open, which is all the stand-in agent needs to report "connected"."""

    daemon_threads = True
    version = b"0.0.0"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith("/VERSION"):
            body = self.server.version
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_error(404)

    def handle(self):
        # The agent connects and never speaks: keep its line open until it goes.
        ready, _, _ = select.select([self.connection], [], [], 2.0)
        if not ready:
            while self.connection.recv(1):
                pass
            return
        super().handle()

    def log_message(self, *args):
        pass


def start_server(version):
    server = StandInServer(("127.0.0.1", 0), Handler)
    server.version = version.encode()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Proc:
    """One measured process: spawned right after its start time is taken; its "bench" lines are
    collected by a reader thread."""

    def __init__(self, argv):
        self.values = {}
        self.got = threading.Condition()
        self.t0 = monotonic_ns()
        self.p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "bench":
                with self.got:
                    self.values[parts[1]] = int(parts[2])
                    self.got.notify_all()

    def wait_for(self, key, timeout):
        with self.got:
            self.got.wait_for(lambda: key in self.values or self.p.poll() is not None, timeout)
            return self.values.get(key)

    def startup_ms(self):
        paint = self.values.get("first_paint_ns")
        return None if paint is None else (paint - self.t0) / 1e6

    def finish(self, timeout=30):
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def read_memory(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                fields[m.group(1)] = int(m.group(2))
    return {"rss": fields["Rss"], "pss": fields.get("Pss", 0),
            "uss": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            "dirty": fields.get("Private_Dirty", 0)}


def read_cpu(pid):
    """utime+stime of the whole process in seconds (clock ticks, exited threads included), and
    each live thread's exact run time from schedstat in seconds, by thread id."""
    with open(f"/proc/{pid}/stat") as f:
        rest = f.read().rsplit(")", 1)[1].split()
    ticks = int(rest[11]) + int(rest[12])  # fields 14 and 15
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                threads[tid] = int(f.read().split()[0]) / 1e9
        except OSError:
            pass
    return ticks / CLK_TCK, threads


def exact_delta(before, after):
    """Run time over the window of the threads alive at both ends: a cross-check of the 10 ms
    ticks that cannot go negative when a thread ends in between."""
    return sum(after[t] - before[t] for t in after.keys() & before.keys())


def sleep_until(t):
    time.sleep(max(0.0, t - monotonic_ns() / 1e9))


def app_argv(args, server, *extra):
    return [os.path.join(args.bin, "tarvik-bench-app"), "--console-url",
            f"http://127.0.0.1:{server.server_address[1]}", *extra]


def floor_argv(args, *extra):
    return [os.path.join(args.bin, "tarvik-bench-floor"), *extra]


def measure_startup(args, server):
    """Floor, app and the app with its token in memory (no credential store), in turn, run after
    run; the ratio is taken pair by pair so that drift of the machine's speed cancels out."""
    kinds = (("floor", floor_argv(args, "--quit-on-paint")),
             ("app", app_argv(args, server, "--quit-on-paint")),
             ("memprefs", app_argv(args, server, "--quit-on-paint", "--memory-preferences")))
    times = {name: [] for name, _ in kinds}
    ratios = []
    for i in range(args.warmup + args.runs):
        run = {}
        for name, argv in kinds:
            proc = Proc(argv)
            proc.finish()
            run[name] = proc.startup_ms()
            if run[name] is None:
                sys.exit(f"runner: {name} exited with {proc.p.returncode} before its first paint")
        if i >= args.warmup:
            for name in run:
                times[name].append(run[name])
            ratios.append(run["app"] / run["floor"])
    return times, ratios


def measure_memory(args, server):
    """RSS and USS after the memory wait, the app (agent started) and the floor one at a time,
    interleaved: a second Qt process alive at the same time would share its library pages and
    shrink the other's USS."""
    samples = {"app": [], "floor": []}
    connected = []
    for _ in range(args.memory_runs):
        for name, argv in (("app", app_argv(args, server, "--start-agent")),
                           ("floor", floor_argv(args))):
            proc = Proc(argv)
            if proc.wait_for("first_paint_ns", 60) is None:
                sys.exit(f"runner: {name} never painted")
            sleep_until(proc.values["first_paint_ns"] / 1e9 + args.memory_seconds)
            samples[name].append(read_memory(proc.p.pid))
            if name == "app":
                connected.append(proc.values.get("agent_connected") == 1)
            proc.p.terminate()
            proc.finish()
    med = lambda name, key: statistics.median(m[key] for m in samples[name])
    return {n: {k: med(n, k) for k in ("rss", "uss", "pss", "dirty")} for n in samples}, all(connected)


def measure_idle(args, server):
    """CPU over the idle window for the app (agent connected, both poll timers running) and the
    floor, and a second app with the 1 ms stall probe, side by side: CPU time is each process's
    own, so they need not take turns, and the probe's own wake-ups stay out of the idle figure."""
    hold = args.memory_seconds + args.idle_seconds
    procs = {
        "app": Proc(app_argv(args, server, "--start-agent")),
        "floor": Proc(floor_argv(args)),
        "stall": Proc(app_argv(args, server, "--start-agent", "--instance-key", "Tarvik-stall",
                               "--stall-from",
                               str(args.memory_seconds), "--stall-for", str(args.idle_seconds))),
    }
    for name, proc in procs.items():
        if proc.wait_for("first_paint_ns", 60) is None:
            sys.exit(f"runner: {name} never painted")
    paint = {n: p.values["first_paint_ns"] / 1e9 for n, p in procs.items()}
    order = sorted(procs, key=lambda n: paint[n])
    results = {n: {} for n in procs}
    for name in order:
        sleep_until(paint[name] + args.memory_seconds)
        results[name]["cpu0"] = read_cpu(procs[name].p.pid)
    for name in order:
        sleep_until(paint[name] + hold)
        ticks0, exact0 = results[name]["cpu0"]
        ticks1, exact1 = read_cpu(procs[name].p.pid)
        results[name]["cpu_pct"] = 100 * (ticks1 - ticks0) / args.idle_seconds
        results[name]["cpu_exact_pct"] = 100 * exact_delta(exact0, exact1) / args.idle_seconds
    procs["stall"].wait_for("stall_over_16ms", 30)
    for name, proc in procs.items():
        results[name]["connected"] = proc.values.get("agent_connected") == 1
        proc.p.terminate()
        proc.finish()
    s = procs["stall"].values
    results["stall"]["worst_ms"] = s.get("stall_worst_us", 0) / 1000
    results["stall"]["over_16ms"] = s.get("stall_over_16ms")
    results["stall"]["ticks"] = s.get("stall_ticks")
    return results


def measure_logs(args, server):
    """The event loop while the agent writes a batch of 1500 lines every second (the replay
    library as the agent, the log poll at its shipped 1 s period), once with the log page open
    and once with it closed (the home screen showing), one process at a time so that neither
    waits for the other's core. Each runs the 1 ms stall probe over the window, so its CPU
    figure includes the probe's own wake-ups."""
    results = {}
    for name, extra in (("open", ["--open-logs"]), ("closed", [])):
        proc = Proc(app_argv(args, server, "--start-agent", "--replay-logs", str(args.log_batch),
                             "--instance-key", f"Tarvik-logs-{name}", *extra,
                             "--stall-from", str(args.memory_seconds),
                             "--stall-for", str(args.logs_seconds)))
        if proc.wait_for("first_paint_ns", 60) is None:
            sys.exit(f"runner: log run ({name}) never painted")
        paint = proc.values["first_paint_ns"] / 1e9
        sleep_until(paint + args.memory_seconds)
        ticks0, exact0 = read_cpu(proc.p.pid)
        sleep_until(paint + args.memory_seconds + args.logs_seconds)
        ticks1, exact1 = read_cpu(proc.p.pid)
        proc.wait_for("stall_over_16ms", 30)
        v = proc.values
        results[name] = {
            "page_open": v.get("log_page_open") == 1,
            "worst_ms": v.get("stall_worst_us", 0) / 1000,
            "over_16ms": v.get("stall_over_16ms"),
            "ticks": v.get("stall_ticks"),
            "cpu_pct": 100 * (ticks1 - ticks0) / args.logs_seconds,
            "cpu_exact_pct": 100 * exact_delta(exact0, exact1) / args.logs_seconds,
            "poll_cpu_ms": v.get("log_poll_worst_cpu_us", 0) / 1000,
            "poll_wall_ms": v.get("log_poll_worst_wall_us", 0) / 1000,
            "paint_cpu_ms": v.get("log_paint_worst_cpu_us", 0) / 1000,
            "paint_wall_ms": v.get("log_paint_worst_wall_us", 0) / 1000,
        }
        proc.p.terminate()
        proc.finish()
    return results


def run_micro(args):
    out = subprocess.run([os.path.join(args.bin, "tarvik-bench-micro"), "--benchmark_format=json",
                          f"--benchmark_min_time={args.micro_min_time}",
                          "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            unit = {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
            rows.append((b["run_name"], b["cpu_time"] * unit))
    return rows


def fmt(v, digits=1):
    return "n/a" if v is None else f"{v:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--version", required=True, help="the app's version, served as VERSION")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--memory-seconds", type=float, default=5)
    ap.add_argument("--idle-seconds", type=float, default=60)
    ap.add_argument("--micro-min-time", type=float, default=0.5)
    ap.add_argument("--memory-runs", type=int, default=3)
    ap.add_argument("--logs-seconds", type=float, default=30)
    ap.add_argument("--log-batch", type=int, default=1500)
    ap.add_argument("--only", default="startup,memory,idle,logs,micro")
    args = ap.parse_args()
    only = set(args.only.split(","))

    server = start_server(args.version)
    seed = subprocess.run([os.path.join(args.bin, "tarvik-bench-app"), "--seed-token"],
                          capture_output=True, text=True)
    if seed.returncode != 0:
        sys.exit(f"runner: could not store the bench token: {seed.stderr.strip()}")

    rows = []
    goal = lambda ok: "yes" if ok else "**no**"
    if "startup" in only:
        times, ratios = measure_startup(args, server)
        med = {name: statistics.median(v) for name, v in times.items()}
        mr = statistics.median(ratios)
        rows.append((f"Start-up to first paint (ms, median of {args.runs}, interleaved; ratio: median of pairs)",
                     fmt(med["app"]), fmt(med["floor"]), fmt(mr, 2), "≤ 1.25× floor", goal(mr <= 1.25)))
        rows.append(("  start-up min / max (ms)",
                     f"{fmt(min(times['app']))} / {fmt(max(times['app']))}",
                     f"{fmt(min(times['floor']))} / {fmt(max(times['floor']))}", "", "", ""))
        rows.append(("  start-up with the token in memory, keyring excluded (ms)",
                     fmt(med["memprefs"]), "", fmt(med["memprefs"] / med["floor"], 2), "", ""))
    if "memory" in only:
        mem, connected = measure_memory(args, server)
        a, f = mem["app"], mem["floor"]
        rr = a["rss"] / f["rss"]
        label = f"after {args.memory_seconds:g} s, agent {'connected' if connected else 'NOT connected'}"
        rows.append((f"RSS {label} (MiB, median of {args.memory_runs})", fmt(a["rss"] / 1024),
                     fmt(f["rss"] / 1024), fmt(rr, 2), "≤ 1.25× floor", goal(rr <= 1.25)))
        rows.append((f"USS {label} (MiB)", fmt(a["uss"] / 1024), fmt(f["uss"] / 1024),
                     fmt(a["uss"] / f["uss"], 2), "", ""))
        rows.append(("  of it Private_Dirty: heap, relocations (MiB)", fmt(a["dirty"] / 1024),
                     fmt(f["dirty"] / 1024), fmt(a["dirty"] / f["dirty"], 2), "", ""))
    if "idle" in only:
        r = measure_idle(args, server)
        a, f, s = r["app"], r["floor"], r["stall"]
        state = "agent connected" if a["connected"] else "agent NOT connected"
        rows.append((f"Idle CPU over {args.idle_seconds:g} s, {state} (% of one core; exact)",
                     f"{fmt(a['cpu_pct'], 3)} ({fmt(a['cpu_exact_pct'], 3)})",
                     f"{fmt(f['cpu_pct'], 3)} ({fmt(f['cpu_exact_pct'], 3)})", "", "< 0.1 %",
                     goal(a["cpu_pct"] < 0.1)))
        rows.append((f"Worst event-loop stall over {args.idle_seconds:g} s (ms; ticks > 16 ms late)",
                     f"{fmt(s['worst_ms'], 2)} ({s['over_16ms']} of {s['ticks']})", "", "",
                     "≤ 16 ms", goal(s["worst_ms"] <= 16)))
        rows.append(("  CPU of the stall run, 1 ms probe included (% of one core)",
                     fmt(s["cpu_pct"], 2), "", "", "", ""))
    if "logs" in only:
        r = measure_logs(args, server)
        o, c = r["open"], r["closed"]
        shown = "log page open" if o["page_open"] else "log page NOT open"
        rows.append((f"Worst event-loop stall over {args.logs_seconds:g} s, {args.log_batch}-line batches "
                     f"every 1 s, {shown} (ms; ticks > 16 ms late)",
                     f"{fmt(o['worst_ms'], 2)} ({o['over_16ms']} of {o['ticks']})", "", "",
                     "< 16 ms", goal(o["worst_ms"] < 16)))
        rows.append(("  the same, log page closed: home screen (ms; ticks > 16 ms late)",
                     f"{fmt(c['worst_ms'], 2)} ({c['over_16ms']} of {c['ticks']})", "", "", "", ""))
        rows.append(("  longest log poll with what it sets off, page open / closed (ms of main-thread CPU; wall)",
                     f"{fmt(o['poll_cpu_ms'], 2)} / {fmt(c['poll_cpu_ms'], 2)} "
                     f"({fmt(o['poll_wall_ms'], 2)} / {fmt(c['poll_wall_ms'], 2)})", "", "", "", ""))
        rows.append(("  longest paint of the log view (ms of main-thread CPU; wall)",
                     f"{fmt(o['paint_cpu_ms'], 2)} ({fmt(o['paint_wall_ms'], 2)})", "", "", "", ""))
        rows.append(("  CPU of these runs, 1 ms probe included, page open / closed (% of one core; exact)",
                     f"{fmt(o['cpu_pct'], 2)} / {fmt(c['cpu_pct'], 2)} "
                     f"({fmt(o['cpu_exact_pct'], 2)} / {fmt(c['cpu_exact_pct'], 2)})", "", "", "", ""))
    print("| Measure | Tarvik | Floor | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if "micro" in only:
        print()
        print("| Micro-benchmark (median of 3, CPU time) | µs |")
        print("|---|---|")
        for name, us in run_micro(args):
            print(f"| {name} | {us:.2f} |")


if __name__ == "__main__":
    main()
