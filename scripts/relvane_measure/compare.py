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
import os
import shutil
import struct
import time

from . import sound
from .bench import TG, Bench, command, parser, unmap
from .mumble import Murmur, home_env, mumble_home, talker_server
from .proc import med, now, sample
from .speech import flite_raw


class Side:
    """Xvfb, the shared PulseAudio server, the simulator, murmurd and the
    talker's own PulseAudio server fed with `talk_pcm` (a warbling tone by
    default), for the whole run."""

    def __init__(self, bench, talk_pcm=None):
        self.bench = bench
        bench.start_xvfb()
        bench.start_pulse()
        self.sim_port, self.sim_ctl, self.sim_events = bench.start_sim("sim")
        self.murmur = Murmur(bench)
        self.talk_env = talker_server(bench)
        self.talk_run = self.talk_env["XDG_RUNTIME_DIR"]
        pcm = talk_pcm or sound.tone_pcm(600, 16000, warble_hz=3)
        sound.pcm_feeder(bench.spawn, self.talk_env, "feed", pcm)


def heard(bench, seconds=1.0):
    return sound.heard(bench.spawn, bench.env, bench.dir, seconds)


def wait_heard(bench, limit=10.0):
    """Waits until the over is heard at the speaker's monitor; False when it
    was not within `limit` seconds (the phase then measures nothing worth
    comparing)."""
    end = now() + limit
    while now() < end:
        if heard(bench, 0.5) >= 0.25:
            return True
    return False


def receiving(bench, p, secs, talker=None):
    """A sample of the receiving client, with the shared sound server's CPU
    (and the talker's, when given)."""
    out = sample(p.pid, secs, also=(bench.pulse.pid,) + ((talker.pid,) if talker else ()))
    others = out.pop("cpu_of")
    out["server"] = others[0]
    if talker:
        out["talker"] = others[1]
    return out


def run_relvane(side, secs, idx):
    bench = side.bench
    p, state = bench.start_connected(f"relvane{idx}", side.sim_port)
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
    with bench.transmitting(state, sound.tone_pcm()):
        r["tx"] = sample(p.pid, secs)
    p.terminate()
    p.wait()
    return r


def run_mumble(side, secs, idx):
    bench = side.bench
    rx_home = mumble_home(bench.dir, f"rx{idx}", side.murmur.port, side.murmur.digest)
    tx_home = mumble_home(bench.dir, f"tx{idx}", side.murmur.port, side.murmur.digest,
                          "transmit=0\nnoisesupress=0\n")
    renv = home_env(bench.env, rx_home)
    p = side.murmur.client(f"rx{idx}", renv)
    time.sleep(3)
    r = {"rest": sample(p.pid, secs)}
    talker = side.murmur.client(f"tx{idx}", home_env(bench.env, tx_home, side.talk_run))
    r["valid"] = wait_heard(bench)
    r["shown"] = receiving(bench, p, secs, talker)
    r["talker"] = r["shown"].pop("talker")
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
    if not (shutil.which("flite") and shutil.which("sox")):
        return None
    out = []
    for i, text in enumerate(SENTENCES):
        with open(flite_raw(text, workdir, f"s{i}"), "rb") as f:
            data = f.read()
        s = struct.unpack("<%dh" % (len(data) // 2), data)
        rms = (sum(v * v for v in s) / len(s)) ** 0.5 or 1.0
        k = 32768 * 10 ** (-20 / 20) / rms
        out += [v * k for v in s] + [0.0] * 24000
    rnd = random.Random(30)
    floor = 32768 * 10 ** (-45 / 20)
    pcm = [max(-32768, min(32767, int(v + rnd.gauss(0.0, floor)))) for v in out]
    return struct.pack("<%dh" % len(pcm), *pcm)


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
    p, state = bench.start_connected(f"relvanetx{idx}", side.sim_port)
    with bench.transmitting(state, pcm, settle=2.0):
        r = {"shown": tx_sample(p.pid, secs)}
        r["windows"] = unmap(bench.env, p.pid)
        time.sleep(1)
        r["hidden"] = tx_sample(p.pid, secs)
    p.terminate()
    p.wait()
    return r


def run_mumble_tx(side, secs, idx):
    """The talker alone on the server, Mumble's default audio processing
    (speex noise suppression -30 dB and AGC), transmitting continuously."""
    bench = side.bench
    home = mumble_home(bench.dir, f"talk{idx}", side.murmur.port, side.murmur.digest,
                       "transmit=0\n")
    env = home_env(bench.env, home, side.talk_run)
    p = side.murmur.client(f"talk{idx}", env)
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
            pcm = sound.tone_pcm()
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


def main(argv=None):
    ap = parser("scripts/compare-mumble.sh", __doc__)
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--secs", type=float, default=15.0)
    ap.add_argument("--tx", action="store_true",
                    help="only transmitting: Relvane (its chain) and a Mumble talker with its "
                         "default audio processing, the same speech-like microphone")
    args = ap.parse_args(argv)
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

