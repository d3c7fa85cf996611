#!/usr/bin/python3
"""Measures what the running program costs: CPU, wake-ups and memory at rest,
while receiving an over and while transmitting; the receive latency at the
sound server; and how long quitting takes while an attempt hangs.

Everything runs on this machine: the reflector simulator on loopback, a
private PulseAudio server with two null sinks ("rlvtest", whose monitor is
where the program's sound is recorded, and "mic", whose monitor is the
default source, fed with a tone while transmitting), and the real program
with the offscreen Qt platform. Not a test: it prints figures (medians over
the runs) and judges nothing. Started by scripts/measure-core.sh.
"""
import argparse
import ctypes
import math
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

CALL = "N0CALL"
TG = 91
HZ = os.sysconf("SC_CLK_TCK")


def now():
    return time.monotonic()


# ---- the process's own counters ----------------------------------------


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def threads(pid):
    """{tid: (name, context switches, cpu ticks)} of the live threads."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/comm") as f:
                name = f.read().strip()
            sw = 0
            with open(base + "/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        sw += int(line.split()[1])
            with open(base + "/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[tid] = (name, sw, int(fields[11]) + int(fields[12]))
        except OSError:
            pass
    return out


def per_thread(before, after, dt):
    """{name: (cpu %, wake-ups/s)} over the threads alive at the end (a
    thread started meanwhile counts from zero; threads of one name summed)."""
    out = {}
    for tid, (name, sw, ticks) in after.items():
        _, sw0, ticks0 = before.get(tid, (name, 0, 0))
        cpu, wake = out.get(name, (0.0, 0.0))
        out[name] = (cpu + (ticks - ticks0) / HZ / dt * 100.0, wake + (sw - sw0) / dt)
    return out


def sample(pid, seconds, by_thread=False):
    """CPU % of one core, wake-ups per second and RSS over `seconds`; with
    by_thread, the same per thread name under "threads"."""
    th0 = threads(pid) if by_thread else None
    t0, c0, s0 = now(), cpu_ticks(pid), switches(pid)
    time.sleep(seconds)
    t1, c1, s1 = now(), cpu_ticks(pid), switches(pid)
    dt = t1 - t0
    out = {
        "cpu": (c1 - c0) / HZ / dt * 100.0,
        "wakeups": (s1 - s0) / dt,
        "rss": rss_mb(pid),
        "pss": pss_mb(pid),
    }
    if by_thread:
        out["threads"] = per_thread(th0, threads(pid), dt)
    return out


# ---- a recorder on the sink's monitor (libpulse-simple) --------------------


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


class Recorder(threading.Thread):
    """Reads the monitor in 5 ms blocks and notes, in monotonic time, when the
    first sample above the threshold was played after arm()."""

    BLOCK = 80  # samples, 5 ms at 16 kHz

    def __init__(self, device):
        super().__init__(daemon=True)
        self.lib = ctypes.CDLL("libpulse-simple.so.0")
        self.lib.pa_simple_new.restype = ctypes.c_void_p
        self.lib.pa_simple_get_latency.restype = ctypes.c_uint64
        self.lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self.lib.pa_simple_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                            ctypes.POINTER(ctypes.c_int)]
        fmt = SampleSpec(3, 16000, 1)  # s16le
        attr = BufferAttr(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, self.BLOCK * 2)
        err = ctypes.c_int(0)
        self.s = self.lib.pa_simple_new(None, b"measure-core", 2, device.encode(), b"monitor",
                                        ctypes.byref(fmt), None, ctypes.byref(attr),
                                        ctypes.byref(err))
        if not self.s:
            raise RuntimeError("cannot record from %s (error %d)" % (device, err.value))
        self.lock = threading.Lock()
        self.armed = False
        self.onset = None
        self.stop = False

    def arm(self):
        with self.lock:
            self.armed, self.onset = True, None

    def run(self):
        buf = ctypes.create_string_buffer(self.BLOCK * 2)
        err = ctypes.c_int(0)
        while not self.stop:
            if self.lib.pa_simple_read(self.s, buf, self.BLOCK * 2, ctypes.byref(err)) < 0:
                return
            t = now()
            lat = self.lib.pa_simple_get_latency(self.s, ctypes.byref(err)) / 1e6
            samples = struct.unpack("<%dh" % self.BLOCK, buf.raw)
            with self.lock:
                if not self.armed:
                    continue
                for i, v in enumerate(samples):
                    if abs(v) > 800:
                        # the block's last sample was played `lat` before now
                        self.onset = t - lat - (self.BLOCK - 1 - i) / 16000.0
                        self.armed = False
                        break


# ---- the environment ---------------------------------------------------------


class Bench:
    def __init__(self, client, sim, secs, by_thread=False):
        self.client, self.sim, self.secs = client, sim, secs
        self.by_thread = by_thread
        self.dir = tempfile.mkdtemp(prefix="rlv-measure.")
        self.procs = []
        self.pulse = None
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

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, **kw)
        self.procs.append(p)
        return p

    def start_pulse(self):
        self.pulse = self.spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error",
             "-L", "module-null-sink sink_name=rlvtest "
                   "sink_properties=device.description=Relvane-Test-Sink",
             "-L", "module-null-sink sink_name=mic sink_properties=device.description=Mic-Feed",
             "-L", "module-native-protocol-unix"],
            stdout=subprocess.DEVNULL)
        os.environ["XDG_RUNTIME_DIR"] = self.env["XDG_RUNTIME_DIR"]
        os.environ["HOME"] = self.env["HOME"]
        for _ in range(200):
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the private PulseAudio server did not come up")
        for cmd in (["set-default-sink", "rlvtest"], ["set-default-source", "mic.monitor"]):
            subprocess.run(["pactl"] + cmd, env=self.env, check=True)

    def start_sim(self, name, extra=()):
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

    def write_config(self, name, port, jitter_ms):
        state = os.path.join(self.dir, name)
        os.makedirs(state, exist_ok=True)
        conf = os.path.join(state, "relvane.conf")
        with open(conf, "w") as f:
            f.write(f"""callsign = {CALL}
reflector = 127.0.0.1
port = {port}
pki_dir = {self.dir}/pki
switchable = {TG}
monitored = {TG}
default_tg = {TG}
jitter_ms = {jitter_ms}
ctl_fifo = {state}/ctl
log_file = {state}/relvane.log
lock_file = {state}/relvane.lock
status_file = {state}/status
log_level = info
""")
        return conf, state

    def start_client(self, conf):
        return self.spawn([self.client, "--config", conf], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)

    def wait_status(self, state, word, limit=20.0):
        path = os.path.join(state, "status")
        end = now() + limit
        while now() < end:
            try:
                with open(path) as f:
                    if f"conn={word}" in f.read():
                        return True
            except OSError:
                pass
            time.sleep(0.05)
        return False


def command(path, line):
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


def tone_feeder(bench):
    """Plays a 600 Hz tone into the "mic" sink (the default source's sink)."""
    p = bench.spawn(["pacat", "--playback", "--device=mic", "--rate=16000", "--channels=1",
                     "--format=s16le", "--raw", "--latency-msec=100"],
                    stdin=subprocess.PIPE)
    block = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 600 * i / 16000)))
                     for i in range(1600))

    def feed():
        try:
            while p.poll() is None:
                p.stdin.write(block)
                p.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    return p


def quit_time(proc, lock_path=None):
    """SIGTERM -> process reaped, in ms. With the run lock's path, also
    SIGTERM -> run lock released, which is the end of the program's own
    shutdown; what follows is the process's teardown (libraries, kernel)."""
    import fcntl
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


# ---- the runs ------------------------------------------------------------


def run_states(bench, port, sim_ctl, sim_events, recorder, idx):
    conf, state = bench.write_config(f"client{idx}", port, 80)
    p = bench.start_client(conf)
    out = {}
    if not bench.wait_status(state, "connected"):
        raise RuntimeError("the client did not connect")
    time.sleep(3)
    out["idle"] = sample(p.pid, bench.secs, bench.by_thread)

    command(sim_ctl, f"talk {TG} DL1SIM {int(bench.secs) + 3} tone 800")
    time.sleep(1.5)
    # The sound server's own CPU while it plays what the client hands it.
    s0, st0 = cpu_ticks(bench.pulse.pid), now()
    out["receiving"] = sample(p.pid, bench.secs, bench.by_thread)
    out["server_cpu"] = (cpu_ticks(bench.pulse.pid) - s0) / HZ / (now() - st0) * 100.0
    time.sleep(4)

    feeder = tone_feeder(bench)
    time.sleep(1)
    sent0 = count_events(sim_events, "audio", CALL)
    command(os.path.join(state, "ctl"), "ptt on")
    time.sleep(1)
    out["transmitting"] = sample(p.pid, bench.secs, bench.by_thread)
    command(os.path.join(state, "ctl"), "ptt off")
    time.sleep(1)
    out["tx_frames"] = count_events(sim_events, "audio", CALL) - sent0
    feeder.kill()
    feeder.wait()
    time.sleep(3)
    out["idle_after"] = sample(p.pid, bench.secs, bench.by_thread)
    out["rss_end"] = rss_mb(p.pid)
    out["quit_ms"], out["quit_lock_ms"] = quit_time(p, os.path.join(state, "relvane.lock"))
    return out


def run_latency(bench, port, sim_ctl, recorder, jitter_ms, overs, idx):
    conf, state = bench.write_config(f"lat{jitter_ms}-{idx}", port, jitter_ms)
    p = bench.start_client(conf)
    if not bench.wait_status(state, "connected"):
        raise RuntimeError("the client did not connect")
    time.sleep(3)
    got = []
    for _ in range(overs):
        recorder.arm()
        t0 = now()
        command(sim_ctl, f"talk {TG} G4SIM 1 tone 800")
        end = t0 + 2.0
        while now() < end and recorder.onset is None:
            time.sleep(0.01)
        if recorder.onset is not None:
            got.append((recorder.onset - t0) * 1000.0)
        time.sleep(5)  # long enough for the playback side to come to rest
    quit_time(p)
    return got


def run_hanging(bench, kind, port, idx):
    conf, state = bench.write_config(f"hang-{kind}-{idx}", port, 80)
    p = bench.start_client(conf)
    if not bench.wait_status(state, "connecting"):
        raise RuntimeError("the client did not start connecting")
    time.sleep(1.2)
    return quit_time(p, os.path.join(state, "relvane.lock"))


def run_long(bench, port, sim_ctl, seconds, idx):
    """One long over at jitter_ms 80: gaps heard at the sink (10 ms windows
    without the tone between its first and last) and the program's own
    audio statistics line."""
    conf, state = bench.write_config(f"long-{idx}", port, 80)
    p = bench.start_client(conf)
    if not bench.wait_status(state, "connected"):
        raise RuntimeError("the client did not connect")
    time.sleep(3)
    rec = os.path.join(bench.dir, f"long-{idx}.raw")
    r = bench.spawn(["parecord", "--device=rlvtest.monitor", "--rate=16000", "--channels=1",
                     "--format=s16le", "--raw", rec])
    time.sleep(1)
    command(sim_ctl, f"talk {TG} OH2SIM {seconds} tone 800")
    time.sleep(seconds + 62)  # the statistics line comes once a minute
    r.terminate()
    r.wait()
    quit_time(p)
    with open(rec, "rb") as f:
        data = f.read()
    n = len(data) // 2
    samples = struct.unpack("<%dh" % n, data[:n * 2])
    loud = [max(abs(v) for v in samples[w:w + 160]) > 2000 for w in range(0, n - 160, 160)]
    first = loud.index(True) if True in loud else 0
    last = len(loud) - 1 - loud[::-1].index(True) if True in loud else 0
    gaps = sum(1 for x in loud[first:last] if not x)
    stats = ""
    with open(os.path.join(state, "relvane.log")) as f:
        for line in f:
            if "audio: " in line and "frames" in line:
                stats = line.strip()
    return (last - first) / 100.0, gaps, stats


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def print_threads(states):
    """Per state, each thread's medians over the runs (a thread missing from
    a run counts as 0 there)."""
    print()
    print("Per thread (medians; wake-ups are voluntary + involuntary context switches):")
    print("| State | thread | CPU % of a core | wake-ups/s |")
    print("|---|---|---|---|")
    for key in ("idle", "receiving", "transmitting", "idle_after"):
        names = sorted({n for r in states for n in r[key]["threads"]})
        rows = []
        for n in names:
            got = [r[key]["threads"].get(n, (0.0, 0.0)) for r in states]
            rows.append((n, med([c for c, _ in got]), med([w for _, w in got])))
        for n, c, w in sorted(rows, key=lambda row: -row[2]):
            print(f"| {key} | {n} | {c:.2f} | {w:.1f} |")
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--secs", type=float, default=20.0)
    ap.add_argument("--overs", type=int, default=3)
    ap.add_argument("--parts", default="states,latency,quit",
                    help="comma-separated: states, latency, quit, long")
    ap.add_argument("--long-secs", type=int, default=600, help="length of the long over")
    ap.add_argument("--threads", action="store_true",
                    help="also CPU and wake-ups per thread (by name) for each state")
    args = ap.parse_args()

    bench = Bench(args.client, args.sim, args.secs, args.threads)
    try:
        bench.start_pulse()
        port, sim_ctl, sim_events = bench.start_sim("sim")
        stall_port, _, _ = bench.start_sim("stall", ["--stall", "tls"])
        # A listener that never accepts, with its queue full: connects to it hang.
        hang = socket.socket()
        hang.bind(("127.0.0.1", 0))
        hang.listen(0)
        fillers = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(hang.getsockname())
            except BlockingIOError:
                pass
            fillers.append(s)
        hang_port = hang.getsockname()[1]

        recorder = Recorder("rlvtest.monitor")
        recorder.start()

        parts = args.parts.split(",")
        states, lat80, lat40, q_tls, q_connect = [], [], [], [], []
        for i in range(args.runs):
            if "states" in parts:
                r = run_states(bench, port, sim_ctl, sim_events, recorder, i)
                states.append(r)
                print(f"run {i + 1}: " + ", ".join(
                    f"{k} {v['cpu']:.2f}% {v['wakeups']:.0f}/s {v['rss']:.1f}MB"
                    if isinstance(v, dict) else f"{k} {v:.1f}" for k, v in r.items()), flush=True)
                if args.threads:
                    for key in ("idle", "receiving", "transmitting", "idle_after"):
                        print(f"  {key}: " + ", ".join(
                            f"{n} {c:.2f}% {w:.0f}/s"
                            for n, (c, w) in sorted(r[key]["threads"].items(),
                                                    key=lambda kv: -kv[1][1])), flush=True)
            if "latency" in parts:
                lat80 += run_latency(bench, port, sim_ctl, recorder, 80, args.overs, i)
                lat40 += run_latency(bench, port, sim_ctl, recorder, 40, args.overs, i)
                print(f"run {i + 1}: latency80 {[round(x) for x in lat80[-args.overs:]]}, "
                      f"latency40 {[round(x) for x in lat40[-args.overs:]]}", flush=True)
            if "long" in parts:
                heard, gaps, stats = run_long(bench, port, sim_ctl, args.long_secs, i)
                print(f"run {i + 1}: long over: {heard:.1f} s heard, {gaps} silent 10 ms "
                      f"windows inside it; {stats}", flush=True)
            if "quit" in parts:
                q_tls.append(run_hanging(bench, "tls", stall_port, i))
                q_connect.append(run_hanging(bench, "connect", hang_port, i))
                print(f"run {i + 1}: quit tls {q_tls[-1]} ms, "
                      f"quit connect {q_connect[-1]} ms (exit, lock released)", flush=True)

        print()
        print(f"Medians over {args.runs} runs ({args.secs:.0f} s per sample):")
        if states:
            print("| State | CPU % of a core | wake-ups/s | RSS MB | PSS MB |")
            print("|---|---|---|---|---|")
            for key in ("idle", "receiving", "transmitting", "idle_after"):
                print(f"| {key} | {med([r[key]['cpu'] for r in states]):.2f} | "
                      f"{med([r[key]['wakeups'] for r in states]):.0f} | "
                      f"{med([r[key]['rss'] for r in states]):.1f} | "
                      f"{med([r[key]['pss'] for r in states]):.1f} |")
            print(f"| the sound server while the client receives | "
                  f"{med([r['server_cpu'] for r in states]):.2f} | | | |")
            print(f"| frames sent while transmitting | "
                  f"{med([r['tx_frames'] for r in states]):.0f} in ~{args.secs + 1:.0f} s | | | |")
            print(f"Quit while connected: process gone after "
                  f"{med([r['quit_ms'] for r in states]):.0f} ms "
                  f"(max {max(r['quit_ms'] for r in states):.0f}); run lock released after "
                  f"{med([r['quit_lock_ms'] for r in states]):.0f} ms")
            if args.threads:
                print_threads(states)
        if lat80:
            print(f"Receive latency (command to the simulator -> audible at the sink's monitor), "
                  f"median of {len(lat80)} / {len(lat40)} overs: jitter_ms 80: {med(lat80):.0f} ms "
                  f"(max {max(lat80):.0f}), jitter_ms 40: {med(lat40):.0f} ms "
                  f"(max {max(lat40) if lat40 else float('nan'):.0f})")
        if q_tls:
            for name, q in (("TLS", q_tls), ("connect", q_connect)):
                print(f"Quit with an attempt hanging in {name}: process gone after "
                      f"{med([x[0] for x in q]):.0f} ms (max {max(x[0] for x in q):.0f}); "
                      f"run lock released after {med([x[1] for x in q]):.0f} ms "
                      f"(max {max((x[1] or 0) for x in q):.0f})")
        recorder.stop = True
        hang.close()
        for s in fillers:
            s.close()
    finally:
        bench.close()


if __name__ == "__main__":
    main()
