"""Figures for what a receiving station hears, against the fixture's speech.

Usage: scripts/relvane-measure tx-figures FIXTURE_DIR NAME=OUT.raw [NAME=OUT.raw ...]
           [--target PCT]
       scripts/relvane-measure tx-chain [--keep DIR] [-- OPTIONS] [-- OPTIONS] ...

tx-figures: FIXTURE_DIR is what `mic-fixture` wrote; each OUT.raw is a
decoded recording of it (s16le mono 16 kHz), e.g. from rlv-tx-chain or the
reflector simulator's --record. The microphone itself is measured as the
first row.

tx-chain (scripts/measure-tx-chain.sh): makes the fixture (in DIR with
--keep, reused when it is there), runs the transmit chain and the Opus
encoder and decoder offline (build/tests/audio/rlv-tx-chain, or
$RLV_TX_CHAIN) on it once per "-- OPTIONS" (default: one run with its
defaults) and prints the figures.

tx-reflector (scripts/measure-tx-reflector.sh): the same through the
program and the reflector simulator, one over per noise-suppression setting.

Per recording: the delay against the clean speech (cross-correlation), the
speech level of each half (RMS over the 20 ms frames where the clean speech is
within 25 dB of its sentence's loudest frame), the speech peak level of each
half (the mean, in dB, of those frames' peaks: what the level meter shows
while the operator talks), loud - quiet, the noise of every pause on its own
(RMS from 300 ms after the speech to 100 ms before the next), speech - noise
(loud speech level minus the pauses' mean noise, as the issue figures it)
the samples at full scale, and the speech-to-distortion ratio of each half
(per active frame the clean speech, high-passed at 80 Hz, at its best-fitting gain, against the rest:
noise left in the speech and what the processing and the codec changed).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

from . import mic_fixture

FRAME = 320


def db(x):
    return 20 * np.log10(max(x, 1e-9) / 32768)


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def highpass(x, fc=80.0, rate=16000):
    """The chain's high-pass (fourth-order Butterworth), so that the
    distortion figure does not count the phase of what is meant to go."""
    for q in (0.5412, 1.3066):
        w = 2 * np.pi * fc / rate
        c, al = np.cos(w), np.sin(w) / (2 * q)
        a0 = 1 + al
        b0, b1, b2 = (1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0
        a1, a2 = -2 * c / a0, (1 - al) / a0
        y = np.empty_like(x)
        z1 = z2 = 0.0
        for i, v in enumerate(x.tolist()):
            o = b0 * v + z1
            z1 = b1 * v - a1 * o + z2
            z2 = b2 * v - a2 * o
            y[i] = o
        x = y
    return x


def find_lag(clean, out, max_lag=4000):
    n = min(len(clean), len(out), 16000 * 20)
    a, b = clean[:n], out[:n]
    size = 1 << int(np.ceil(np.log2(2 * n)))
    xc = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    return int(np.argmax(xc[:max_lag]))


def active_frames(clean, seg):
    s, e = seg[0], seg[1]
    n = (e - s) // FRAME
    f = clean[s: s + n * FRAME].reshape(n, FRAME)
    r = np.sqrt(np.mean(f * f, axis=1) + 1e-9)
    idx = np.nonzero(r > r.max() * 10 ** (-25 / 20))[0]
    return [s + i * FRAME for i in idx]


def measure(clean, segs, out, lag, rate, ref):
    res = {"lag_ms": lag * 1000.0 / rate}
    for half in ("loud", "quiet"):
        power, peaks, cl, ou = [], [], [], []
        for seg in segs["speech"]:
            if seg[2] != half:
                continue
            for s in active_frames(clean, seg):
                f = out[s + lag: s + lag + FRAME]
                if len(f) < FRAME:
                    continue
                power.append(np.mean(f * f))
                cl.append(ref[s: s + FRAME])
                ou.append(f)
                peaks.append(db(np.max(np.abs(f))))
        res[half] = db(np.sqrt(np.mean(power)))
        res[half + "_peak"] = float(np.mean(peaks))
        # How much of the speech is the speech: the clean speech scaled by the
        # best gain for each frame, against what is left over.
        sig = err = 0.0
        for c, o in zip(cl, ou):
            g = np.dot(c, o) / max(np.dot(c, c), 1e-9)
            sig += np.dot(g * c, g * c)
            err += np.dot(o - g * c, o - g * c)
        res[half + "_sdr"] = 10 * np.log10(sig / max(err, 1e-9))
    noise = []
    for seg in segs["pauses"]:
        s = seg[0] + int(0.3 * rate) + lag
        e = seg[1] - int(0.1 * rate) + lag
        f = out[s:e]
        noise.append((seg[2], db(np.sqrt(np.mean(f * f))) if len(f) else float("nan")))
    res["pauses"] = noise
    res["noise"] = db(np.sqrt(np.mean([10 ** (n / 10) * 32768 ** 2 for _, n in noise])))
    res["clipped"] = int(np.sum(np.abs(out) >= 32767))
    return res


def figures(argv):
    args = list(argv)
    target = None
    if "--target" in args:
        i = args.index("--target")
        target = float(args[i + 1])
        del args[i: i + 2]
    if len(args) < 1 or args[0] in ("-h", "--help"):
        print(__doc__)
        return 2
    fx = args[0]
    with open(os.path.join(fx, "segments.json")) as f:
        segs = json.load(f)
    rate = segs["rate"]
    clean = load(os.path.join(fx, "clean.raw"))
    rows = [("microphone", load(os.path.join(fx, "mic.raw")), 0)]
    for spec in args[1:]:
        name, path = spec.split("=", 1)
        out = load(path)
        rows.append((name, out, find_lag(clean, out)))

    hdr = (f"{'':24} {'delay':>6} {'loud':>7} {'quiet':>7} {'l-q':>5} {'noise':>7} "
           f"{'sp-noise':>8} {'(vs mic)':>8} {'loudpk':>7} {'quietpk':>7} {'clip':>5}")
    print(hdr)
    results = []
    ref = highpass(clean)
    for name, out, lag in rows:
        r = measure(clean, segs, out, lag, rate, ref)
        results.append((name, r))
        snr = r["loud"] - r["noise"]
        base = results[0][1]["loud"] - results[0][1]["noise"]
        print(f"{name:24} {r['lag_ms']:5.1f}ms {r['loud']:7.1f} {r['quiet']:7.1f} "
              f"{r['loud'] - r['quiet']:5.1f} {r['noise']:7.1f} {snr:8.1f} {snr - base:+8.1f} "
              f"{r['loud_peak']:7.1f} {r['quiet_peak']:7.1f} {r['clipped']:5d} "
              f"{r['loud_sdr']:5.1f} {r['quiet_sdr']:5.1f}")
    print()
    print("noise of each pause (dBFS), labelled by the speech before it:")
    for name, r in results:
        print(f"  {name:22} " + " ".join(f"{lbl[0]}{n:6.1f}" for lbl, n in r["pauses"]))
    if target is not None:
        print(f"\nAGC target {target:.0f} % = {db(target / 100 * 32767):.1f} dBFS (speech peak level)")
    return 0


def run_chain(argv):
    """rlv-tx-chain once per "-- OPTIONS" on a fixture made here, then the
    figures; --target of the last run that sets it is the one printed."""
    tool = os.environ.get("RLV_TX_CHAIN", "build/tests/audio/rlv-tx-chain")
    if not os.access(tool, os.X_OK):
        sys.exit(f"build {tool} first (ninja -C build rlv-tx-chain)")
    args = list(argv)
    keep = None
    if args[:1] == ["--keep"]:
        keep, args = args[1], args[2:]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    directory = keep or tempfile.mkdtemp()
    try:
        if not os.path.isfile(os.path.join(directory, "segments.json")):
            mic_fixture.main([directory])
        runs, target = [], "30"
        groups, i = [], 0
        args = args or ["--"]
        while i < len(args):
            i += args[i] == "--"
            opts = []
            while i < len(args) and args[i] != "--":
                opts.append(args[i])
                i += 1
            groups.append(opts)
        for i, opts in enumerate(groups, 1):
            name = f"run{i} {' '.join(opts)}"
            if "--target" in opts:
                target = opts[opts.index("--target") + 1]
            print(f"{name}: ", end="", file=sys.stderr, flush=True)
            out = os.path.join(directory, f"out{i}.raw")
            subprocess.run([tool] + opts + [os.path.join(directory, "mic.raw"), out], check=True)
            runs.append(f"{name}={out}")
        return figures([directory] + runs + ["--target", target])
    finally:
        if not keep:
            shutil.rmtree(directory, ignore_errors=True)


def run_reflector(argv):
    """The transmit chain as a receiving station hears it through the
    reflector: the reflector simulator on 127.0.0.1 records what the program
    sends (--record); the program transmits the fixture played into a
    private PulseAudio's null sink whose monitor is its microphone,
    push-to-talk through the control FIFO, one over per noise-suppression
    setting (kept in a private home's settings). Then the figures.
    Usage: scripts/measure-tx-reflector.sh [off moderate strong]"""
    if argv[:1] in (["-h"], ["--help"]):
        print(run_reflector.__doc__)
        return 0
    from .bench import CLIENT, SIM, Bench, command, quit_time

    levels = argv or ["off", "moderate", "strong"]
    work = tempfile.mkdtemp(prefix="rlv-txmeasure.")
    try:
        mic_fixture.main([os.path.join(work, "fx")])
        mic = os.path.join(work, "fx", "mic.raw")
        runs = []
        for ns in levels:
            bench = Bench(CLIENT, SIM, 0)
            try:
                settings = os.path.join(bench.env["HOME"], ".config", "Relvane")
                os.makedirs(settings)
                with open(os.path.join(settings, "Relvane.conf"), "w") as f:
                    f.write(f"[audio]\nnoise_suppression={ns}\n")
                bench.start_pulse(("module-null-sink sink_name=rlvtest",
                                   "module-null-sink sink_name=micfeed rate=16000 channels=1"),
                                  ("rlvtest", "micfeed.monitor"))
                rec = os.path.join(bench.dir, "rec")
                os.makedirs(rec)
                port, _, _ = bench.start_sim("sim", ["--record", rec])
                p, state = bench.start_connected(ns, port, jitter_ms=None, log_level=None,
                                                 more=[("tx_timeout_sec", 0)])
                ctl = os.path.join(state, "ctl")
                command(ctl, "ptt on")
                time.sleep(0.5)
                subprocess.run(["pacat", "--playback", "--raw", "--format=s16le", "--rate=16000",
                                "--channels=1", "--device=micfeed", mic], env=bench.env,
                               check=True)
                time.sleep(0.5)
                command(ctl, "ptt off")
                time.sleep(1)
                with open(os.path.join(state, "relvane.log"), errors="replace") as f:
                    sys.stderr.write("".join(line for line in f if "TX OFF" in line))
                quit_time(p)
                overs = sorted(n for n in os.listdir(rec) if n.endswith(".raw"))
                if overs:
                    kept = os.path.join(work, f"{ns}.raw")
                    shutil.copy(os.path.join(rec, overs[0]), kept)
                    runs.append(f"reflector ns {ns}={kept}")
            finally:
                bench.close()
        # The delay column includes capture, the network and the wait for the
        # first frame; the chain's own delay is what `tx-chain` shows.
        return figures([os.path.join(work, "fx")] + runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
