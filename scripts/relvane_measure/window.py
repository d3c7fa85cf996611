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
with --mappings N, the N largest mappings by RSS. Not a test: it prints
figures and judges nothing. Started by scripts/measure-window.sh.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

from .bench import TG, Bench, command, unmap
from .proc import mappings, memory, sample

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


def main(argv=None):
    ap = argparse.ArgumentParser(prog="scripts/measure-window.sh",
                                 description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default="build", help="the build directory")
    ap.add_argument("--secs", type=float, default=60.0, help="seconds per phase")
    ap.add_argument("--mappings", type=int, default=0,
                    help="after each phase, the N largest mappings by RSS")
    args = ap.parse_args(argv)
    sim = os.path.join(args.build, "tools/reflector-sim/reflector-sim")
    client = os.path.join(args.build, "src/app/relvane")
    for f in (sim, client):
        if not os.access(f, os.X_OK):
            raise SystemExit(f"missing {f} (build the relvane and reflector-sim targets)")
    if not shutil.which("Xvfb"):
        raise SystemExit("Xvfb is not installed")

    bench = Bench(client, sim, args.secs)
    try:
        display = bench.start_xvfb()
        bench.start_pulse(SPEAKER_AND_NULL_MIC, ("rlvtest", "rlvmic"))
        port, sim_ctl, _ = bench.start_sim("sim")
        conf, state = bench.write_config("state", port, jitter_ms=None, switchable="91, 235, 244",
                                         monitored="91, 235", log_level=None)
        env = dict(bench.env, XDG_CONFIG_HOME=os.path.join(bench.env["HOME"], ".config"),
                   XDG_CACHE_HOME=os.path.join(bench.env["HOME"], ".cache"),
                   XDG_STATE_HOME=state)
        out = open(os.path.join(bench.dir, "relvane.out"), "w")
        p = bench.start_client(conf, env, stdout=out, stderr=subprocess.STDOUT)
        if not bench.wait_status(state, "connected", 15, p):
            with open(out.name) as f:
                sys.stdout.write(f.read())
            raise SystemExit("relvane did not connect")
        time.sleep(3)  # let start-up settle

        print(f"relvane pid {p.pid} on {display}, simulator port {port}, "
              f"{args.secs:g} s per phase", flush=True)
        measure("idle", p.pid, args.secs, args.mappings)
        command(sim_ctl, f"talk {TG} DL1SIM {int(2 * args.secs + 20)} tone 800")
        time.sleep(3)  # the over starts and the playback buffer fills
        measure("receiving", p.pid, args.secs, args.mappings)
        if shutil.which("xdotool"):
            unmap(bench.env, p.pid)
            time.sleep(2)
            measure("hidden", p.pid, args.secs, args.mappings)
    finally:
        bench.close()
