"""What the running program costs with its window: the real program under
Xvfb, logged in to the reflector simulator on 127.0.0.1, sound through a
private PulseAudio (a null sink and a null source).

Reports whole-process CPU (user+sys, in % of one core) and wake-ups
(voluntary + involuntary context switches summed over all threads, per
second), and the same per thread, for the phases
  idle       connected, nobody talking
  receiving  one continuous over on the selected talkgroup, meters moving
  hidden     the same over with the window unmapped (as when minimised or
             closed to the tray; needs xdotool, skipped without it)
After each phase: resident memory (RSS, PSS and the anonymous part) and,
with --mappings N, the N largest mappings by RSS. With --client NAME=PATH
given more than once, the programs take turns on the same display and sound
server, each with a fresh simulator, for --rounds rounds, and a table of
medians per program follows. Not a test: it prints figures and judges
nothing. Started by scripts/measure-window.sh.

The tool overs-memory follows the whole-process memory of one program under
overs that come back to back for a long time (the kept overs grow until
their bound), sampled once a minute.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

from .bench import TG, Bench, command, unmap
from .proc import mappings, med, memory, now, rss_mb, sample

# The window's bench has no microphone feed: a null source is the microphone.
SPEAKER_AND_NULL_MIC = ("module-null-sink sink_name=rlvtest",
                        "module-null-source source_name=rlvmic")


def measure(name, pid, seconds, count):
    s = sample(pid, seconds, by_thread="tid")
    print(f"{name:<10} {s['secs']:6.2f} s  CPU {s['cpu']:6.3f} % of one core  "
          f"wake-ups {s['wakeups']:7.1f} /s")
    for (_, thread), (cpu, wake) in sorted(s["threads"].items()):
        print(f"    thread {thread.replace(' ', '_'):<16} CPU {cpu:6.3f} %  "
              f"wake-ups {wake:7.1f} /s")
    m = memory(pid)
    print(f"    memory RSS {m['rss']:.1f} MB  PSS {m['pss']:.1f} MB  "
          f"anonymous {m['anonymous']:.1f} MB")
    for rss, pss, path in mappings(pid, count) if count else ():
        print(f"      {rss:6d} kB RSS {pss:6d} kB PSS  {path}")
    sys.stdout.flush()
    return {"cpu": s["cpu"], "wakeups": s["wakeups"], **m}


def client_path(build_or_program):
    """A build directory's program, or the program itself."""
    if os.path.isdir(build_or_program):
        return os.path.join(build_or_program, "src/app/relvane")
    return build_or_program


def start_window(bench, client, name):
    """A fresh simulator and the program with its window, connected and
    settled: (process, simulator's control FIFO)."""
    port, sim_ctl, _ = bench.start_sim("sim-" + name)
    conf, state = bench.write_config("state-" + name, port, jitter_ms=None,
                                     switchable="91, 235, 244", monitored="91, 235",
                                     log_level=None)
    env = dict(bench.env, XDG_CONFIG_HOME=os.path.join(state, ".config"),
               XDG_CACHE_HOME=os.path.join(state, ".cache"), XDG_STATE_HOME=state)
    out = open(os.path.join(bench.dir, name + ".out"), "w")
    p = bench.spawn([client, "--config", conf], env, stdout=out, stderr=subprocess.STDOUT)
    if not bench.wait_status(state, "connected", 15, p):
        with open(out.name) as f:
            sys.stdout.write(f.read())
        raise SystemExit(f"{client} did not connect")
    time.sleep(3)  # let start-up settle
    return p, sim_ctl


def stop_window(p, sim_ctl):
    p.terminate()
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    command(sim_ctl, "quit")


def phases(bench, client, name, secs, count):
    """One program through idle, receiving and hidden: {phase: figures}."""
    p, sim_ctl = start_window(bench, client, name)
    print(f"{name}: pid {p.pid} ({client}), {secs:g} s per phase", flush=True)
    out = {"idle": measure("idle", p.pid, secs, count)}
    command(sim_ctl, f"talk {TG} DL1SIM {int(2 * secs + 20)} tone 800")
    time.sleep(3)  # the over starts and the playback buffer fills
    out["receiving"] = measure("receiving", p.pid, secs, count)
    if shutil.which("xdotool"):
        unmap(bench.env, p.pid)
        time.sleep(2)
        out["hidden"] = measure("hidden", p.pid, secs, count)
    stop_window(p, sim_ctl)
    return out


def table(runs):
    """Medians per program and phase, as a Markdown table."""
    names = list(runs)
    print(f"\nMedians of {len(runs[names[0]])} runs each:\n")
    print("| phase | " + " | ".join(f"{n}: RSS / PSS / anonymous MB, CPU %, wake-ups/s"
                                    for n in names) + " |")
    print("|---|" + "---|" * len(names))
    for phase in ("idle", "receiving", "hidden"):
        cells = []
        for n in names:
            got = [r[phase] for r in runs[n] if phase in r]
            if not got:
                cells.append("-")
                continue
            cells.append(" / ".join(f"{med([g[k] for g in got]):.1f}"
                                    for k in ("rss", "pss", "anonymous")) +
                         f", {med([g['cpu'] for g in got]):.2f}, "
                         f"{med([g['wakeups'] for g in got]):.0f}")
        print(f"| {phase} | " + " | ".join(cells) + " |")


def main(argv=None):
    ap = argparse.ArgumentParser(prog="scripts/measure-window.sh",
                                 description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build", help="the build directory")
    ap.add_argument("--secs", type=float, default=60.0, help="seconds per phase")
    ap.add_argument("--mappings", type=int, default=0,
                    help="after each phase, the N largest mappings by RSS")
    ap.add_argument("--client", action="append", default=[], metavar="NAME=PATH",
                    help="a program (or its build directory) to measure; given more "
                         "than once, they take turns")
    ap.add_argument("--rounds", type=int, default=1, help="turns of every --client")
    ap.add_argument("--sim", help="the reflector simulator (default the build's)")
    args = ap.parse_args(argv)
    clients = [c.split("=", 1) for c in args.client] or [["relvane", args.build]]
    clients = [(n, client_path(p)) for n, p in clients]
    sim = args.sim or os.path.join(args.build, "tools/reflector-sim/reflector-sim")
    for f in [sim] + [c for _, c in clients]:
        if not os.access(f, os.X_OK):
            raise SystemExit(f"missing {f} (build the relvane and reflector-sim targets)")
    if not shutil.which("Xvfb"):
        raise SystemExit("Xvfb is not installed")

    bench = Bench(clients[0][1], sim, args.secs)
    runs = {n: [] for n, _ in clients}
    try:
        display = bench.start_xvfb()
        bench.start_pulse(SPEAKER_AND_NULL_MIC, ("rlvtest", "rlvmic"))
        print(f"display {display}, {args.rounds} round(s) of {', '.join(runs)}", flush=True)
        for r in range(args.rounds):
            for name, client in clients:
                runs[name].append(phases(bench, client, f"{name}-{r + 1}", args.secs,
                                         args.mappings))
    finally:
        bench.close()
    if len(clients) > 1 or args.rounds > 1:
        table(runs)


def overs_memory(argv=None):
    ap = argparse.ArgumentParser(
        prog="scripts/relvane-measure overs-memory",
        description="The whole-process memory of the program with its window while "
                    "simulated stations talk back to back, sampled once a minute.")
    ap.add_argument("build", nargs="?", default="build", help="the build directory")
    ap.add_argument("--minutes", type=float, default=15.0, help="how long the overs go on")
    ap.add_argument("--over-secs", type=int, default=30, help="length of one over")
    ap.add_argument("--sim", help="the reflector simulator (default the build's)")
    args = ap.parse_args(argv)
    client = client_path(args.build)
    sim = args.sim or os.path.join(args.build, "tools/reflector-sim/reflector-sim")
    for f in (sim, client):
        if not os.access(f, os.X_OK):
            raise SystemExit(f"missing {f} (build the relvane and reflector-sim targets)")
    calls = ("DL1SIM", "DL2XYZ", "G4ZZZ", "OE3ABC", "F5XYZ", "PA0SIM")
    bench = Bench(client, sim, 60.0)
    try:
        bench.start_xvfb()
        bench.start_pulse(SPEAKER_AND_NULL_MIC, ("rlvtest", "rlvmic"))
        p, sim_ctl = start_window(bench, client, "overs")
        print(f"pid {p.pid} ({client}); overs of {args.over_secs} s back to back for "
              f"{args.minutes:g} min", flush=True)
        print("| minute | overs sent | RSS MB | PSS MB | anonymous MB |\n|---|---|---|---|---|")

        def row(minute, overs):
            m = memory(p.pid)
            print(f"| {minute} | {overs} | {m['rss']:.1f} | {m['pss']:.1f} | "
                  f"{m['anonymous']:.1f} |", flush=True)

        row(0, 0)
        t0 = now()
        end = t0 + args.minutes * 60.0
        overs, next_over, minute = 0, t0, 1
        while now() < end:
            if now() >= next_over:
                call = calls[overs % len(calls)]
                command(sim_ctl, f"talk {TG} {call} {args.over_secs} tone {600 + 100 * (overs % 7)}")
                overs += 1
                next_over += args.over_secs + 0.5
            if now() >= t0 + 60.0 * minute:
                row(minute, overs)
                minute += 1
            if p.poll() is not None:
                raise SystemExit(f"the program ended ({p.returncode})")
            time.sleep(0.2)
        row(f"{(now() - t0) / 60.0:.1f}", overs)
        print(f"peak RSS (VmHWM) {peak_mb(p.pid):.1f} MB, now {rss_mb(p.pid):.1f} MB")
        stop_window(p, sim_ctl)
    finally:
        bench.close()


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")
