"""The bench a measurement runs on: a temporary directory with a home and a
runtime directory, the processes it started (ended with it), a private
sound server, an Xvfb display, reflector simulators on loopback and the
program itself with a configuration of its own."""
import argparse
import contextlib
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from . import sound
from .proc import now

CALL = "N0CALL"
TG = 91
# What is measured, from the top of the tree (where the scripts start).
CLIENT = "build/src/app/relvane"
SIM = "build/tools/reflector-sim/reflector-sim"


def parser(prog, doc, client=True):
    """A tool's command line: named after the script that starts it, the
    doc's first paragraph as its description, --sim and (unless the tool
    takes its own) --client."""
    ap = argparse.ArgumentParser(prog=prog, description=doc.split("\n\n")[0])
    if client:
        ap.add_argument("--client", default=CLIENT, help="the program (default %(default)s)")
    ap.add_argument("--sim", default=SIM, help="the reflector simulator (default %(default)s)")
    return ap


class Bench:
    def __init__(self, client, sim, secs, by_thread=False):
        self.client, self.sim, self.secs = client, sim, secs
        self.by_thread = by_thread
        self.dir = tempfile.mkdtemp(prefix="rlv-measure.")
        self.procs = []
        self.pulse = self.xvfb = None
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env["QT_QPA_PLATFORM"] = os.environ.get("QT_QPA_PLATFORM", "offscreen")
        self.env["HOME"] = os.path.join(self.dir, "home")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.dir, "run")
        self.env.pop("PULSE_SERVER", None)
        os.makedirs(self.env["HOME"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def spawn(self, args, env=None, **kw):
        """A process in the bench's environment (or `env`), ended with it."""
        p = subprocess.Popen(args, env=self.env if env is None else env, **kw)
        self.procs.append(p)
        return p

    def start_pulse(self, modules=sound.SPEAKER_AND_MIC, defaults=sound.SPEAKER_AND_MIC_DEFAULTS):
        """The sound server the program uses; this process's own libpulse
        (the recorder) talks to it too."""
        self.pulse = sound.start_pulse(self.spawn, self.env, modules, defaults)
        os.environ["XDG_RUNTIME_DIR"] = self.env["XDG_RUNTIME_DIR"]
        os.environ["HOME"] = self.env["HOME"]

    def start_xvfb(self):
        """A display of the bench's own (its server is self.xvfb); the
        program then runs on xcb."""
        for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            self.env.pop(var, None)
        self.xvfb = self.spawn(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                "-nolisten", "tcp"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.env["DISPLAY"] = ":" + self.xvfb.stdout.readline().strip()
        self.env["QT_QPA_PLATFORM"] = "xcb"
        return self.env["DISPLAY"]

    def start_sim(self, name, extra=()):
        """A reflector simulator: (TCP port, control FIFO, event file)."""
        pki = os.path.join(self.dir, "pki")
        if not os.path.isdir(pki):
            subprocess.run([self.sim, "pki", pki, CALL], check=True, stdout=subprocess.DEVNULL)
        events = os.path.join(self.dir, name + ".jsonl")
        ctl = os.path.join(self.dir, name + ".ctl")
        p = self.spawn([self.sim, "serve", "--pki", pki, "--port", "0", "--no-stdin",
                        "--events", events, "--control", ctl] + list(extra),
                       stdout=subprocess.PIPE, text=True)
        first = p.stdout.readline()
        port = int(first.split("tcp=")[1].split()[0])
        for _ in range(100):
            if os.path.exists(ctl):
                break
            time.sleep(0.05)
        return port, ctl, events

    def write_config(self, name, port, jitter_ms=80, switchable=TG, monitored=TG,
                     log_level="info", more=()):
        """The program's configuration in a state directory of its own;
        jitter_ms or log_level None leaves the program's default; `more`,
        further (key, value) pairs."""
        state = os.path.join(self.dir, name)
        os.makedirs(state, exist_ok=True)
        conf = os.path.join(state, "relvane.conf")
        keys = [("callsign", CALL), ("reflector", "127.0.0.1"), ("port", port),
                ("pki_dir", f"{self.dir}/pki"), ("switchable", switchable),
                ("monitored", monitored), ("default_tg", TG), ("jitter_ms", jitter_ms),
                ("ctl_fifo", f"{state}/ctl"), ("log_file", f"{state}/relvane.log"),
                ("lock_file", f"{state}/relvane.lock"), ("status_file", f"{state}/status"),
                ("log_level", log_level)] + list(more)
        with open(conf, "w") as f:
            f.write("".join(f"{k} = {v}\n" for k, v in keys if v is not None))
        return conf, state

    def start_client(self, conf, env=None, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        return self.spawn([self.client, "--config", conf], env, **kw)

    def start_connected(self, name, port, jitter_ms=80, **config):
        """The program with a configuration of its own (write_config's
        keywords), logged in and given 3 s to settle: (process, state
        directory)."""
        conf, state = self.write_config(name, port, jitter_ms, **config)
        p = self.start_client(conf)
        if not self.wait_status(state, "connected"):
            raise RuntimeError(f"{name}: the program did not connect")
        time.sleep(3)
        return p, state

    @contextlib.contextmanager
    def transmitting(self, state, pcm, settle=1.0):
        """The program of `state` transmitting `pcm` (played in a loop into
        the "mic" sink) through push-to-talk on its control FIFO, `settle`
        seconds after the key went down."""
        ctl = os.path.join(state, "ctl")
        feeder = sound.pcm_feeder(self.spawn, self.env, "mic", pcm)
        time.sleep(1)
        command(ctl, "ptt on")
        time.sleep(settle)
        try:
            yield
        finally:
            command(ctl, "ptt off")
            feeder.kill()
            feeder.wait()

    def wait_status(self, state, word, limit=20.0, proc=None):
        """Whether the status file says conn=`word` within `limit` seconds
        (False at once when `proc` ends meanwhile)."""
        path = os.path.join(state, "status")
        end = now() + limit
        while now() < end:
            try:
                with open(path) as f:
                    if f"conn={word}" in f.read():
                        return True
            except OSError:
                pass
            if proc is not None and proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False


def command(path, line):
    """One line into a control FIFO (the program's or the simulator's)."""
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


def count_events(path, name, call=None):
    n = 0
    with open(path) as f:
        for line in f:
            if f'"event":"{name}"' in line and (call is None or f'"call":"{call}"' in line):
                n += 1
    return n


def wait_log(path, text, limit):
    end = now() + limit
    while now() < end:
        with open(path, errors="replace") as f:
            if text in f.read():
                return
        time.sleep(0.1)
    raise RuntimeError(f"{path}: no '{text}' after {limit} s")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def quit_time(proc, lock_path=None):
    """SIGTERM -> process reaped, in ms. With the run lock's path, also
    SIGTERM -> run lock released, which is the end of the program's own
    shutdown; what follows is the process's teardown (libraries, kernel)."""
    t0 = now()
    proc.send_signal(signal.SIGTERM)
    released = None
    if lock_path:
        fd = os.open(lock_path, os.O_RDONLY)
        while released is None and proc.poll() is None and now() - t0 < 10:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                released = (now() - t0) * 1000.0
            except BlockingIOError:
                time.sleep(0.002)
        os.close(fd)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return float("inf"), released
    gone = (now() - t0) * 1000.0
    # a lock still held when the process was found gone went with it
    return gone, released if released is not None else gone


def unmap(env, pid):
    """Unmaps the visible windows of `pid` on env's display (xdotool), as
    when minimised or closed to the tray; how many there were."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True).stdout.split()
    for w in found:
        subprocess.run(["xdotool", "windowunmap", w], env=env, capture_output=True)
    return len(found)
