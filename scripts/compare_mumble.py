#!/usr/bin/python3
"""Relvane and Mumble side by side, in one run on this machine.

Both clients share one Xvfb display and one private PulseAudio server (null
sink "rlvtest" as the speaker, the monitor of a null sink "mic" as the
microphone); each talks to its own server on 127.0.0.1:

  Relvane  the reflector simulator (tools/reflector-sim) plays an over
  Mumble   a local mumble-server (murmurd); a second Mumble client, the
           talker, sends continuously from a warbling tone. The talker has a
           PulseAudio server of its own, so the shared server's CPU is only
           what it does for the receiving client.

Runs alternate (Relvane, then Mumble) for --pairs pairs. Phases, each one
sample of --secs seconds: at rest (connected, nobody talking), receiving one
over with the window shown, the same with the window unmapped, and, for
Relvane, transmitting (the microphone fed with a tone). Figures come from
/proc: whole-process CPU in % of one core (utime+stime), wake-ups per second
(voluntary + involuntary context switches of all threads), RSS, and the sound
server's own CPU while the client receives. After each receiving phase one
second is recorded from the speaker's monitor to check the over was heard.

Clients run with their defaults except what a headless start needs: Mumble's
update/usage checks off, its first-start wizards skipped (a client
certificate made here), the server's certificate trusted in its database;
the talker sends continuously without noise suppression.

With --tx only transmitting is measured: Relvane (its transmit chain with its
defaults) and the talker alone on its server with Mumble's default audio
processing (speex noise suppression and AGC), both fed the same speech-like
microphone (flite sentences, pauses, a noise floor), window shown and then
unmapped; loopback packets per second show that each one is sending.

Not a test: it prints figures (medians over the pairs) and judges nothing.
Started by scripts/compare-mumble.sh.
"""
import argparse
import os
import sqlite3
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure_core import (TG, Bench, command, cpu_ticks, med, now, rss_mb, sample,  # noqa: E402
                          switches, tone_feeder)

MUMBLE = "mumble"
MURMUR = "murmurd"


# ---- Mumble's settings --------------------------------------------------------


def qsettings_bytes(data):
    """A byte string as QSettings writes a QByteArray into an ini file."""
    named = {7: "\\a", 8: "\\b", 12: "\\f", 10: "\\n", 13: "\\r", 9: "\\t", 11: "\\v",
             34: '\\"', 92: "\\\\"}
    out, after_hex = [], False
    for b in data:
        c = chr(b)
        if b == 0:
            out.append("\\0")
            after_hex = True
        elif b in named:
            out.append(named[b])
            after_hex = False
        elif b < 0x20 or b >= 0x7F or (after_hex and c in "0123456789abcdefABCDEF"):
            out.append("\\x%x" % b)
            after_hex = True
        else:
            out.append(c)
            after_hex = False
    value = "@ByteArray(" + "".join(out) + ")"
    return '"' + value + '"' if any(ch in value for ch in ";,=") else value


def openssl_cert(directory, name, cn):
    key, pem = os.path.join(directory, name + ".key"), os.path.join(directory, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", pem, "-days", "2", "-subj", "/CN=" + cn], check=True,
                   capture_output=True)
    return key, pem


def cert_digest(pem):
    der = subprocess.run(["openssl", "x509", "-in", pem, "-outform", "der"], check=True,
                         capture_output=True).stdout
    import hashlib
    return hashlib.sha1(der).hexdigest()


def mumble_home(root, name, port, server_digest, extra_audio=""):
    """A home for one Mumble client: settings without first-start wizards, a
    client certificate, and the local server's certificate trusted."""
    home = os.path.join(root, name)
    conf_dir = os.path.join(home, ".config", "Mumble")
    data_dir = os.path.join(home, ".local", "share", "Mumble", "Mumble")
    os.makedirs(conf_dir)
    os.makedirs(data_dir)
    key, pem = openssl_cert(home, "client", name)
    p12 = os.path.join(home, "client.p12")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-passout",
                    "pass:", "-out", p12], check=True, capture_output=True)
    with open(p12, "rb") as f:
        cert = qsettings_bytes(f.read())
    with open(os.path.join(conf_dir, "Mumble.conf"), "w") as f:
        f.write(f"""[General]
lastupdate=2
[audio]
input=PulseAudio
output=PulseAudio
{extra_audio}[net]
certificate={cert}
[ui]
updatecheck=false
plugincheck=false
usage=false
askonquit=false
""")
    db = sqlite3.connect(os.path.join(data_dir, "mumble.sqlite"))
    db.execute("CREATE TABLE `cert` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `hostname` TEXT, "
               "`port` INTEGER, `digest` TEXT)")
    db.execute("CREATE UNIQUE INDEX `cert_host_port` ON `cert`(`hostname`,`port`)")
    db.execute("INSERT INTO cert(hostname, port, digest) VALUES('127.0.0.1', ?, ?)",
               (port, server_digest))
    db.commit()
    db.close()
    return home


def spawn(bench, args, env, **kw):
    """A process with its own environment, ended with the bench."""
    p = subprocess.Popen(args, env=env, **kw)
    bench.procs.append(p)
    return p


def home_env(base, home, runtime=None):
    env = dict(base)
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
    if runtime:
        env["XDG_RUNTIME_DIR"] = runtime
    return env


# ---- the bench ------------------------------------------------------------------


class Side:
    """Xvfb, the shared PulseAudio server, the simulator, murmurd and the
    talker's own PulseAudio server, for the whole run."""

    def __init__(self, bench, talk_pcm=None):
        self.bench = bench
        env = bench.env
        for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            env.pop(var, None)
        xvfb = bench.spawn(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True)
        env["DISPLAY"] = ":" + xvfb.stdout.readline().strip()
        env["QT_QPA_PLATFORM"] = "xcb"
        bench.start_pulse()
        self.sim_port, self.sim_ctl, self.sim_events = bench.start_sim("sim")

        # murmurd drops to the mumble-server user when started as root.
        self.mdir = os.path.join(bench.dir, "murmur")
        os.makedirs(self.mdir)
        key, pem = openssl_cert(self.mdir, "server", "127.0.0.1")
        self.digest = cert_digest(pem)
        import socket
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        self.mport = s.getsockname()[1]
        s.close()
        with open(os.path.join(self.mdir, "murmur.ini"), "w") as f:
            f.write(f"database={self.mdir}/murmur.sqlite\nhost=127.0.0.1\nport={self.mport}\n"
                    f"sslCert={pem}\nsslKey={key}\nwelcometext=\nbonjour=false\n"
                    "registerName=\nusers=10\n")
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "mumble-server", self.mdir], check=True)
            os.chmod(bench.dir, 0o755)
        self.mlog = os.path.join(bench.dir, "murmur.log")
        with open(self.mlog, "w") as log:
            bench.spawn([MURMUR, "-fg", "-ini", os.path.join(self.mdir, "murmur.ini")],
                        stdout=log, stderr=subprocess.STDOUT)
        self.wait_log(self.mlog, "Server listening", 20)

        # The talker's sound server: a null sink whose monitor is its microphone.
        self.talk_run = os.path.join(bench.dir, "talk-run")
        os.makedirs(self.talk_run, mode=0o700)
        tenv = dict(env, XDG_RUNTIME_DIR=self.talk_run)
        spawn(bench, ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--log-target=stderr", "--log-level=error",
                     "-L", "module-null-sink sink_name=feed", "-L", "module-null-sink sink_name=out",
                     "-L", "module-native-protocol-unix"], tenv, stdout=subprocess.DEVNULL)
        for _ in range(200):
            if subprocess.run(["pactl", "info"], env=tenv, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        for cmd in (["set-default-sink", "out"], ["set-default-source", "feed.monitor"]):
            subprocess.run(["pactl"] + cmd, env=tenv, check=True)
        self.feed = spawn(bench, ["pacat", "--playback", "--device=feed", "--rate=16000",
                                  "--channels=1", "--format=s16le", "--raw", "--latency-msec=100"],
                          tenv, stdin=subprocess.PIPE)
        self.feed_env = tenv
        import math
        import threading
        block = b"".join(struct.pack("<h", int(8000 * (0.6 + 0.4 * math.sin(2 * math.pi * 3 * i / 16000))
                                               * math.sin(2 * math.pi * 600 * i / 16000)))
                         for i in range(16000))
        block = talk_pcm or block

        def feed():
            try:
                while self.feed.poll() is None:
                    self.feed.stdin.write(block)
                    self.feed.stdin.flush()
            except (BrokenPipeError, ValueError, OSError):
                pass

        threading.Thread(target=feed, daemon=True).start()
        self.users = 0

    @staticmethod
    def wait_log(path, text, limit):
        end = now() + limit
        while now() < end:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return
            time.sleep(0.1)
        raise RuntimeError(f"{path}: no '{text}' after {limit} s")

    def mumble(self, name, env):
        self.users += 1
        out = open(os.path.join(self.bench.dir, f"{name}.log"), "w")
        p = spawn(self.bench, [MUMBLE, "-m", f"mumble://{name}@127.0.0.1:{self.mport}/?version=1.2.0"],
                  env, stdout=out, stderr=subprocess.STDOUT)
        self.wait_log(self.mlog, f":{name}(-1)> Authenticated", 30)
        return p


def windows(env, pid):
    got = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                         capture_output=True, text=True).stdout.split()
    return got


def unmap(env, pid):
    ws = windows(env, pid)
    for w in ws:
        subprocess.run(["xdotool", "windowunmap", w], env=env, capture_output=True)
    return len(ws)


def heard(bench, seconds=1.0):
    """Seconds of sound in `seconds` recorded from the speaker's monitor."""
    path = os.path.join(bench.dir, "heard.raw")
    with open(path, "wb") as f:
        r = bench.spawn(["parecord", "--device=rlvtest.monitor", "--rate=16000", "--channels=1",
                         "--format=s16le", "--raw", "--latency-msec=20"], stdout=f)
        time.sleep(seconds + 0.3)
        r.send_signal(2)
        r.wait()
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 2
    s = struct.unpack("<%dh" % n, data[:n * 2])
    loud = sum(1 for i in range(0, n - 320, 320) if max(abs(v) for v in s[i:i + 320]) > 500)
    return min(loud * 0.02, seconds)


def wait_heard(bench, limit=10.0):
    """Waits until the over is heard at the speaker's monitor; False when it
    was not within `limit` seconds (the phase then measures nothing worth
    comparing)."""
    end = now() + limit
    while now() < end:
        if heard(bench, 0.5) >= 0.25:
            return True
    return False


def receiving(bench, p, secs):
    s0, t0 = cpu_ticks(bench.pulse.pid), now()
    out = sample(p.pid, secs)
    out["server"] = (cpu_ticks(bench.pulse.pid) - s0) / os.sysconf("SC_CLK_TCK") / (now() - t0) * 100
    return out


def run_relvane(side, secs, idx):
    bench = side.bench
    conf, state = bench.write_config(f"relvane{idx}", side.sim_port, 80)
    p = bench.start_client(conf)
    if not bench.wait_status(state, "connected"):
        raise RuntimeError("relvane did not connect")
    time.sleep(3)
    r = {"rest": sample(p.pid, secs)}
    command(side.sim_ctl, f"talk {TG} DL1SIM {int(2 * secs + 14)} tone 800")
    r["valid"] = wait_heard(bench)
    r["shown"] = receiving(bench, p, secs)
    r["shown"]["heard"] = heard(bench)
    r["windows"] = unmap(bench.env, p.pid)
    time.sleep(1)
    r["hidden"] = receiving(bench, p, secs)
    r["hidden"]["heard"] = heard(bench)
    time.sleep(9)  # the over ends (about 5 s left) and the speaker comes to rest
    feeder = tone_feeder(bench)
    time.sleep(1)
    command(os.path.join(state, "ctl"), "ptt on")
    time.sleep(1)
    r["tx"] = sample(p.pid, secs)
    command(os.path.join(state, "ctl"), "ptt off")
    feeder.kill()
    feeder.wait()
    p.terminate()
    p.wait()
    return r


def run_mumble(side, secs, idx):
    bench = side.bench
    rx_home = mumble_home(bench.dir, f"rx{idx}", side.mport, side.digest)
    tx_home = mumble_home(bench.dir, f"tx{idx}", side.mport, side.digest,
                          "transmit=0\nnoisesupress=0\n")
    renv = home_env(bench.env, rx_home)
    p = side.mumble(f"rx{idx}", renv)
    time.sleep(3)
    r = {"rest": sample(p.pid, secs)}
    talker = side.mumble(f"tx{idx}", home_env(bench.env, tx_home, side.talk_run))
    r["valid"] = wait_heard(bench)
    t0 = cpu_ticks(talker.pid)
    r["shown"] = receiving(bench, p, secs)
    r["talker"] = (cpu_ticks(talker.pid) - t0) / os.sysconf("SC_CLK_TCK") / secs * 100
    r["shown"]["heard"] = heard(bench)
    r["windows"] = unmap(bench.env, p.pid)
    time.sleep(1)
    r["hidden"] = receiving(bench, p, secs)
    r["hidden"]["heard"] = heard(bench)
    talker.terminate()
    talker.wait()
    p.terminate()
    p.wait()
    return r


# ---- transmitting side by side (--tx) -------------------------------------------


SENTENCES = ("This is a test of the transmit chain on the local repeater, please stand by.",
             "The weather here is cloudy, twelve degrees, with a light wind from the west.",
             "Roger that, I copy you five by nine, back to you and the group.")


def speech_pcm(workdir):
    """A speech-like microphone, 16 kHz s16le: flite sentences at about
    -20 dBFS RMS, 1.5 s pauses, a steady noise floor at about -45 dBFS. The
    warbling tone when flite or sox is missing (None)."""
    import random
    if not (shutil_which("flite") and shutil_which("sox")):
        return None
    out = []
    for i, text in enumerate(SENTENCES):
        wav, raw = os.path.join(workdir, f"s{i}.wav"), os.path.join(workdir, f"s{i}.raw")
        subprocess.run(["flite", "-t", text, "-o", wav], check=True, capture_output=True)
        subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                        "-t", "raw", raw], check=True, capture_output=True)
        with open(raw, "rb") as f:
            data = f.read()
        s = struct.unpack("<%dh" % (len(data) // 2), data)
        rms = (sum(v * v for v in s) / len(s)) ** 0.5 or 1.0
        k = 32768 * 10 ** (-20 / 20) / rms
        out += [v * k for v in s] + [0.0] * 24000
    rnd = random.Random(30)
    floor = 32768 * 10 ** (-45 / 20)
    pcm = [max(-32768, min(32767, int(v + rnd.gauss(0.0, floor)))) for v in out]
    return struct.pack("<%dh" % len(pcm), *pcm)


def shutil_which(name):
    import shutil
    return shutil.which(name)


def pcm_feeder(bench, env, device, pcm):
    """Plays `pcm` (16 kHz s16le mono) in a loop into the sink `device`."""
    import threading
    p = spawn(bench, ["pacat", "--playback", f"--device={device}", "--rate=16000",
                      "--channels=1", "--format=s16le", "--raw", "--latency-msec=100"],
              env, stdin=subprocess.PIPE)

    def feed():
        try:
            while p.poll() is None:
                p.stdin.write(pcm)
                p.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    return p


def lo_packets():
    """Packets sent on loopback so far (in the run's own network namespace
    only the clients and their servers use it)."""
    with open("/proc/net/dev") as f:
        for line in f:
            if line.strip().startswith("lo:"):
                return int(line.split(":")[1].split()[9])
    return 0


def tx_sample(pid, secs):
    n0, t0 = lo_packets(), now()
    out = sample(pid, secs)
    out["pkts"] = (lo_packets() - n0) / (now() - t0)
    return out


def run_relvane_tx(side, secs, idx, pcm):
    bench = side.bench
    conf, state = bench.write_config(f"relvanetx{idx}", side.sim_port, 80)
    p = bench.start_client(conf)
    if not bench.wait_status(state, "connected"):
        raise RuntimeError("relvane did not connect")
    time.sleep(3)
    feeder = pcm_feeder(bench, bench.env, "mic", pcm)
    time.sleep(1)
    command(os.path.join(state, "ctl"), "ptt on")
    time.sleep(2)
    r = {"shown": tx_sample(p.pid, secs)}
    r["windows"] = unmap(bench.env, p.pid)
    time.sleep(1)
    r["hidden"] = tx_sample(p.pid, secs)
    command(os.path.join(state, "ctl"), "ptt off")
    feeder.kill()
    feeder.wait()
    p.terminate()
    p.wait()
    return r


def run_mumble_tx(side, secs, idx):
    """The talker alone on the server, Mumble's default audio processing
    (speex noise suppression -30 dB and AGC), transmitting continuously."""
    bench = side.bench
    home = mumble_home(bench.dir, f"talk{idx}", side.mport, side.digest, "transmit=0\n")
    env = home_env(bench.env, home, side.talk_run)
    p = side.mumble(f"talk{idx}", env)
    time.sleep(3)
    r = {"shown": tx_sample(p.pid, secs)}
    r["windows"] = unmap(env, p.pid)
    time.sleep(1)
    r["hidden"] = tx_sample(p.pid, secs)
    p.terminate()
    p.wait()
    return r


def main_tx(args):
    bench = Bench(args.client, args.sim, args.secs)
    try:
        pcm = speech_pcm(bench.dir)
        kind = ("flite sentences at -20 dBFS RMS, 1.5 s pauses, noise floor -45 dBFS"
                if pcm else "a warbling 600 Hz tone")
        side = Side(bench, pcm)
        if pcm is None:
            pcm = b"".join(struct.pack("<h", int(8000 * __import__("math").sin(
                2 * 3.141592653589793 * 600 * i / 16000))) for i in range(1600))
        rel, mum, loads = [], [], []
        for i in range(args.pairs):
            for name, run, into in (("relvane", lambda: run_relvane_tx(side, args.secs, i, pcm), rel),
                                    ("mumble talker", lambda: run_mumble_tx(side, args.secs, i), mum)):
                load0 = os.getloadavg()[0]
                r = run()
                load1 = os.getloadavg()[0]
                loads += [load0, load1]
                into.append(r)
                print(f"pair {i + 1} {name} (load {load0:.1f} -> {load1:.1f}): " + ", ".join(
                    f"{k} {r[k]['cpu']:.2f}% {r[k]['wakeups']:.0f}/s {r[k]['rss']:.0f}MB "
                    f"lo {r[k]['pkts']:.0f} pkt/s" for k in ("shown", "hidden"))
                    + f", windows unmapped {r['windows']}", flush=True)

        def m(runs, phase, key):
            return med([r[phase][key] for r in runs])

        def per(runs, phase, key, fmt):
            return " / ".join(fmt.format(r[phase][key]) for r in runs)

        print()
        print(f"Transmitting the same microphone ({kind}), medians of {args.pairs} alternating "
              f"pairs, {args.secs:.0f} s per sample, {os.cpu_count()} cores, load "
              f"{min(loads):.1f}-{max(loads):.1f}:")
        print("| | Relvane (chain on) | Mumble talker (defaults) | Relvane / Mumble |"
              " per pair: Relvane | per pair: Mumble |")
        print("|---|---|---|---|---|---|")
        for label, phase, key, fmt in (("window shown, CPU % of a core", "shown", "cpu", "{:.2f}"),
                                       ("window shown, wake-ups/s", "shown", "wakeups", "{:.0f}"),
                                       ("window unmapped, CPU % of a core", "hidden", "cpu", "{:.2f}"),
                                       ("window unmapped, wake-ups/s", "hidden", "wakeups", "{:.0f}"),
                                       ("loopback packets/s (window shown)", "shown", "pkts", "{:.0f}"),
                                       ("RSS MB (window shown)", "shown", "rss", "{:.0f}")):
            a, b = m(rel, phase, key), m(mum, phase, key)
            print(f"| {label} | {fmt.format(a)} | {fmt.format(b)} | "
                  f"{(a / b) if b else 0:.2f} | {per(rel, phase, key, fmt)} | "
                  f"{per(mum, phase, key, fmt)} |")
    finally:
        bench.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", default="build/src/app/relvane")
    ap.add_argument("--sim", default="build/tools/reflector-sim/reflector-sim")
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--secs", type=float, default=15.0)
    ap.add_argument("--tx", action="store_true",
                    help="only transmitting: Relvane (its chain) and a Mumble talker with its "
                         "default audio processing, the same speech-like microphone")
    args = ap.parse_args()
    if args.tx:
        return main_tx(args)

    bench = Bench(args.client, args.sim, args.secs)
    try:
        side = Side(bench)
        rel, mum = [], []
        for i in range(args.pairs):
            for name, run, into in (("relvane", run_relvane, rel), ("mumble", run_mumble, mum)):
                load0 = os.getloadavg()[0]
                r = run(side, args.secs, i)
                into.append(r)
                print(f"pair {i + 1} {name} (load {load0:.1f}): " + ", ".join(
                    f"{k} {v['cpu']:.2f}% {v['wakeups']:.0f}/s {v['rss']:.0f}MB"
                    + (f" server {v['server']:.2f}% heard {v['heard']:.2f}s" if "server" in v else "")
                    for k, v in r.items() if isinstance(v, dict))
                    + f", windows unmapped {r['windows']}"
                    + ("" if r["valid"] else ", NOT HEARD: left out of the medians")
                    + (f", talker {r['talker']:.2f}%" if "talker" in r else ""), flush=True)

        left_out = sum(1 for r in rel + mum if not r["valid"])
        rel = [r for r in rel if r["valid"]]
        mum = [r for r in mum if r["valid"]]
        if not rel or not mum:
            raise SystemExit("no run of one of the clients was heard receiving")

        def m(runs, phase, key):
            return med([r[phase][key] for r in runs])

        def row(label, phase, key, fmt):
            a, b = m(rel, phase, key), m(mum, phase, key)
            ratio = f"{a / b:.2f}" if b else ""
            print(f"| {label} | {fmt.format(a)} | {fmt.format(b)} | {ratio} |")

        print()
        print(f"Medians of {args.pairs} alternating pairs ({len(rel)} Relvane and {len(mum)} Mumble "
              f"runs heard receiving, {left_out} left out), {args.secs:.0f} s per sample, "
              f"{os.cpu_count()} cores:")
        print("| | Relvane | Mumble | Relvane / Mumble |")
        print("|---|---|---|---|")
        row("at rest, CPU % of a core", "rest", "cpu", "{:.2f} %")
        row("at rest, wake-ups/s", "rest", "wakeups", "{:.0f}")
        row("receiving, window shown, CPU", "shown", "cpu", "{:.2f} %")
        row("receiving, window shown, wake-ups/s", "shown", "wakeups", "{:.0f}")
        row("receiving, window unmapped, CPU", "hidden", "cpu", "{:.2f} %")
        row("receiving, window unmapped, wake-ups/s", "hidden", "wakeups", "{:.0f}")
        row("the sound server's CPU while it plays for the client (shown)", "shown", "server",
            "{:.2f} %")
        row("the sound server's CPU while it plays for the client (unmapped)", "hidden", "server",
            "{:.2f} %")
        row("RSS while receiving, window shown", "shown", "rss", "{:.0f} MB")
        print(f"| transmitting, CPU / wake-ups/s | {m(rel, 'tx', 'cpu'):.2f} % / "
              f"{m(rel, 'tx', 'wakeups'):.0f} | (the talker, sending: "
              f"{med([r['talker'] for r in mum]):.2f} %) | |")
        print(f"Heard at the speaker's monitor, 1 s checks: Relvane "
              f"{min(r[ph]['heard'] for r in rel for ph in ('shown', 'hidden')):.2f}-1.00 s, "
              f"Mumble {min(r[ph]['heard'] for r in mum for ph in ('shown', 'hidden')):.2f}-1.00 s")
    finally:
        bench.close()


if __name__ == "__main__":
    main()
