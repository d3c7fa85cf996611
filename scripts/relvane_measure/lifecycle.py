"""How the program starts and ends under trouble (not tests: they count and
time, and judge nothing).

display-loss (scripts/measure-display-loss.sh): ends the display and the
program at once, as a logout does, RUNS times, optionally beside LOAD busy
loops, and counts how the program ended: exit codes, deaths by a signal
(crashes), status files left behind and run locks still held.

wedged-server (scripts/measure-wedged-server.sh): start-up against a sound
server that hangs (stopped with SIGSTOP, as a hung PipeWire would be): the
time from launch until the control FIFO is there, RUNS times, against a
private PulseAudio; then the same with it running.
"""
import argparse
import collections
import fcntl
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time

from .bench import CLIENT, Bench
from .proc import now

# A speaker and nothing else.
SPEAKER = ("module-null-sink sink_name=rlvtest "
           "sink_properties=device.description=Relvane-Test-Sink",)
SPEAKER_DEFAULTS = ("rlvtest", "rlvtest.monitor")


def bare_env(home, **more):
    """The program's whole environment: PATH, a home of its own whose
    state, configuration and runtime directories are in it, and `more`."""
    return dict({"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                 "XDG_STATE_HOME": os.path.join(home, "state"),
                 "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_RUNTIME_DIR": home},
                **more)


def start_bare(binary, home, env):
    """The program with no configuration file of its own (its defaults)."""
    out = open(os.path.join(home, "out.log"), "w")
    return subprocess.Popen([binary, "--config", os.path.join(home, "nope.conf")], env=env,
                            stdout=out, stderr=subprocess.STDOUT)


def wait_for(path, limit, check=os.path.exists, step=0.05):
    end = now() + limit
    while now() < end and not check(path):
        time.sleep(step)
    return check(path)


def lock_held(path):
    if not os.path.exists(path):
        return False
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def display_loss(argv):
    ap = argparse.ArgumentParser(prog="scripts/measure-display-loss.sh",
                                 description=__doc__.split("\n\n")[1])
    ap.add_argument("binary", nargs="?", default=CLIENT)
    ap.add_argument("runs", nargs="?", type=int, default=50)
    ap.add_argument("--load", type=int, default=0, help="busy loops beside it")
    ap.add_argument("--pulse", action="store_true",
                    help="a private PulseAudio (the sound side then runs on the core's "
                         "thread too); without it the program finds no sound server")
    args = ap.parse_args(argv)
    bench = Bench(args.binary, None, 0)
    try:
        for _ in range(args.load):
            bench.spawn(["sh", "-c", "while :; do :; done"])
        pulse = "unix:/nonexistent"
        if args.pulse:
            bench.start_pulse(SPEAKER, SPEAKER_DEFAULTS)
            pulse = f"unix:{bench.env['XDG_RUNTIME_DIR']}/pulse/native"
        crashes = left_status = held_lock = 0
        codes = collections.Counter()
        for run in range(args.runs):
            home = tempfile.mkdtemp(dir=bench.dir)
            display = bench.start_xvfb()
            xvfb = bench.xvfb
            env = bare_env(home, DISPLAY=display, QT_QPA_PLATFORM="xcb", PULSE_SERVER=pulse)
            p = start_bare(args.binary, home, env)
            state = os.path.join(home, "state", "relvane")
            wait_for(os.path.join(state, "status"), 10)
            time.sleep(random.randrange(3) / 10)
            # Either order, every other run.
            kills = [(p, signal.SIGTERM), (xvfb, signal.SIGKILL)]
            for proc, sig in kills if run % 2 else kills[::-1]:
                proc.send_signal(sig)
            xvfb.wait()
            rc = p.wait()
            rc = 128 - rc if rc < 0 else rc  # as the shell reports a death by a signal
            if rc > 128:
                crashes += 1
                print(f"run {run}: killed by signal {rc - 128}; log tail:", file=sys.stderr)
                with open(os.path.join(home, "out.log"), errors="replace") as f:
                    sys.stderr.write("".join(f.readlines()[-3:]))
            codes[rc] += 1
            left_status += os.path.exists(os.path.join(state, "status"))
            held_lock += lock_held(os.path.join(state, "relvane.lock"))
            print(f"run {run}: exit {rc}", file=sys.stderr)
        print(f"runs={args.runs} load={args.load} crashes={crashes} status_left={left_status} "
              f"lock_held={held_lock}")
        print("exit codes:" + "".join(f" {c}×{n}" for c, n in sorted(codes.items())))
    finally:
        bench.close()


def wedged_server(argv):
    ap = argparse.ArgumentParser(prog="scripts/measure-wedged-server.sh",
                                 description=__doc__.split("\n\n")[2])
    ap.add_argument("binary", nargs="?", default=CLIENT)
    ap.add_argument("runs", nargs="?", type=int, default=5)
    args = ap.parse_args(argv)
    bench = Bench(args.binary, None, 0)
    try:
        bench.start_pulse(SPEAKER, SPEAKER_DEFAULTS)
        server = f"unix:{bench.env['XDG_RUNTIME_DIR']}/pulse/native"
        for mode, sig in (("stopped", signal.SIGSTOP), ("running", signal.SIGCONT)):
            bench.pulse.send_signal(sig)
            ms = []
            for _ in range(args.runs):
                home = tempfile.mkdtemp(dir=bench.dir)
                t0 = now()
                p = start_bare(args.binary, home,
                               bare_env(home, QT_QPA_PLATFORM="offscreen", PULSE_SERVER=server))
                wait_for(os.path.join(home, "state", "relvane", "ctl"), 10,
                         lambda path: os.path.exists(path) and stat.S_ISFIFO(os.stat(path).st_mode),
                         0.005)
                ms.append(round((now() - t0) * 1000))
                p.terminate()
                p.wait()
            print(f"server {mode}: ms to the control FIFO: " + " ".join(map(str, ms)), flush=True)
    finally:
        if bench.pulse:
            bench.pulse.send_signal(signal.SIGCONT)
        bench.close()
