#!/usr/bin/python3
"""Measures what the running program makes of a bad network (not a test: it
prints figures and judges only against the rules it names).

The real program receives overs from the reflector simulator on loopback
while the simulator plays a bad network (`impair`, see
tools/reflector-sim/README.md): for every loss and jitter pair, one over of a
tone; then outages of the given lengths in the middle of a long over. The
program plays into a null sink of a private PulseAudio server; parec records
its monitor with 20 ms of latency and is stopped with SIGINT, so nothing it
buffered is lost; every 20 ms window that holds the tone (level and zero
crossings) counts as heard. The program's own counters come from its control
FIFO's `status` command (link statistics and the receive path's frames,
concealed frames, underruns and dropped samples), before and after each over;
its link state from the status file, read every 20 ms.

Started by scripts/measure-impairment.sh.
"""
import argparse
import json
import os
import re
import signal
import subprocess
import threading
import time

from measure_core import CALL, TG, Bench, command, now

RATE = 16000
WINDOW = 320  # 20 ms
TONE_HZ = 800


class Tape(threading.Thread):
    """parec on the sink's monitor; every sample with the time it was played."""

    def __init__(self, bench):
        super().__init__(daemon=True)
        self.proc = bench.spawn(["parec", "--device=rlvtest.monitor", f"--rate={RATE}",
                                 "--channels=1", "--format=s16le", "--raw",
                                 "--latency-msec=20"], stdout=subprocess.PIPE)
        self.data = bytearray()
        self.lead = None  # the earliest "played at" of sample 0 seen
        self.lock = threading.Lock()

    def run(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            t = now()
            with self.lock:
                self.data += chunk
                # The stream runs without gaps at the sink's clock, so sample
                # 0 was played at (arrival - samples so far / rate); the chunk
                # that arrived soonest gives the best estimate.
                start = t - (len(self.data) // 2) / RATE
                self.lead = start if self.lead is None else min(self.lead, start)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait()
        self.join(timeout=5)

    def windows(self, t_from, t_to):
        """(start time, holds the tone) for every 20 ms window in the span."""
        with self.lock:
            data, lead = bytes(self.data), self.lead
        if lead is None:
            return []
        first = max(0, int((t_from - lead) * RATE) // WINDOW)
        last = min(len(data) // 2, int((t_to - lead) * RATE)) // WINDOW
        out = []
        for w in range(first, last):
            block = memoryview(data)[w * WINDOW * 2:(w + 1) * WINDOW * 2].cast("h")
            out.append((lead + w * WINDOW / RATE, holds_tone(block)))
        return out


def holds_tone(block):
    peak = max(abs(v) for v in block)
    if peak < 2000:
        return False
    crossings = sum(1 for a, b in zip(block, block[1:]) if (a < 0) != (b < 0))
    expected = 2 * TONE_HZ * len(block) / RATE  # 32 for 800 Hz in 20 ms
    return 0.7 * expected <= crossings <= 1.3 * expected


class StatusWatch(threading.Thread):
    """Reads the status file every 20 ms; keeps (time, conn word) changes."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.changes = []
        self.stop = False

    def word(self):
        try:
            with open(self.path) as f:
                m = re.search(r"conn=(\S+)", f.read())
                return m.group(1) if m else "?"
        except OSError:
            return "gone"

    def run(self):
        last = None
        while not self.stop:
            w = self.word()
            if w != last:
                self.changes.append((now(), w))
                last = w
            time.sleep(0.02)

    def states_between(self, t0, t1):
        """The words shown at any time in [t0, t1]."""
        seen = set()
        current = None
        for t, w in self.changes:
            if t <= t0:
                current = w
            elif t <= t1:
                seen.add(w)
        if current:
            seen.add(current)
        return seen

    def first_change(self, t0, pred):
        for t, w in self.changes:
            if t >= t0 and pred(w):
                return t
        return None


class Sim:
    """The simulator's control FIFO and its event file."""

    def __init__(self, ctl, events):
        self.ctl, self.events = ctl, events
        self.seen, self.offset, self.partial = [], 0, b""

    def cmd(self, line):
        command(self.ctl, line)

    def lines(self):
        """Every event so far (read on from where the last call stopped)."""
        with open(self.events, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        self.offset += len(chunk)
        *whole, self.partial = (self.partial + chunk).split(b"\n")
        self.seen += [json.loads(x) for x in whole if x.strip()]
        return self.seen

    def wait(self, pred, limit):
        end = now() + limit
        while now() < end:
            for e in self.lines():
                if pred(e):
                    return e
            time.sleep(0.05)
        return None


class Client:
    """The program's control FIFO and log: its counters on request."""

    STATS = re.compile(r"stats: rx (\d+) pkt .*?lost (\d+) .*?replayed (\d+)")
    AUDIO = re.compile(r"audio: (\d+) frames, (\d+) concealed, (\d+) underruns, (\d+) dropped, "
                       r"(\d+) ms buffered")
    PLAYOUT = re.compile(r"audio: (\d+) rebuilt from FEC, (\d+) late, (\d+) twice; delay (\d+) ms "
                         r"\(jitter (\d+) ms\), (\d+) frames shortened, (\d+) lengthened")

    def __init__(self, state):
        self.ctl = os.path.join(state, "ctl")
        self.log = os.path.join(state, "relvane.log")

    def log_size(self):
        return os.path.getsize(self.log)

    def log_since(self, offset):
        with open(self.log, errors="replace") as f:
            f.seek(offset)
            return f.read()

    def counters(self):
        start = self.log_size()
        command(self.ctl, "status")
        end = now() + 3
        while now() < end:
            text = self.log_since(start)
            s, a = self.STATS.search(text), self.AUDIO.search(text)
            p = self.PLAYOUT.search(text)
            if s and a and p:
                return {"rx": int(s[1]), "lost": int(s[2]), "replayed": int(s[3]),
                        "frames": int(a[1]), "concealed": int(a[2]), "underruns": int(a[3]),
                        "dropped": int(a[4]), "buffered_ms": int(a[5]),
                        "rebuilt": int(p[1]), "late": int(p[2]), "twice": int(p[3]),
                        "delay_ms": int(p[4]), "jitter_ms": int(p[5]),
                        "shortened": int(p[6]), "lengthened": int(p[7])}
            time.sleep(0.05)
        raise RuntimeError("no counters from the program's status command")


def local_time(event, anchor_event, anchor_local):
    return anchor_local + (event["t_ms"] - anchor_event["t_ms"]) / 1000.0


def one_over(sim, client, tape, watch, secs, tail, label):
    """One over of `secs` seconds under the current impairment."""
    before = client.counters()
    n_stops = sum(1 for e in sim.lines() if e["event"] == "station_stop")
    line = f"talk {TG} DL1SIM {secs} tone {TONE_HZ} # {label}"
    t_cmd = now()
    sim.cmd(line)
    got = sim.wait(lambda e: e["event"] == "command" and e.get("line") == line, 5)
    # What the receive ring holds early in the over and shortly before its end.
    time.sleep(max(0.0, t_cmd + 1.5 - now()))
    ring_early = client.counters()["buffered_ms"]
    time.sleep(max(0.0, t_cmd + secs - 0.5 - now()))
    ring_late = client.counters()["buffered_ms"]
    stops = []
    end = now() + secs + 10
    while now() < end and len(stops) <= n_stops:
        stops = [e for e in sim.lines() if e["event"] == "station_stop"]
        time.sleep(0.1)
    stop = stops[n_stops]
    t_stop = local_time(stop, got, t_cmd)
    time.sleep(tail)
    after = client.counters()
    wins = tape.windows(t_cmd, t_stop + tail - 0.1)
    tone = [t for t, hit in wins if hit]
    diff = {k: after[k] - before[k] for k in before if k != "buffered_ms"}
    return {
        "sent_s": stop["frames"] * WINDOW / RATE,
        "heard_s": len(tone) * WINDOW / RATE,
        "start_ms": (tone[0] - t_cmd) * 1000 if tone else float("nan"),
        "end_ms": (tone[-1] + WINDOW / RATE - t_stop) * 1000 if tone else float("nan"),
        "states": watch.states_between(t_cmd, t_stop + tail),
        "ring_ms": (ring_early, ring_late),
        **diff,
    }


def outage(sim, client, tape, watch, secs, label):
    """An outage of `secs` seconds in the middle of an over that goes on for
    20 s after it."""
    talk = secs + 24
    n_stops = sum(1 for e in sim.lines() if e["event"] == "station_stop")
    sim.cmd(f"talk {TG} VK2SIM {talk} tone {TONE_HZ} # {label}")
    time.sleep(4)
    log_from = client.log_size()
    t_out = now()
    sim.cmd(f"impair outage {secs}")
    t_back = t_out + secs
    time.sleep(secs + 20)
    left = watch.first_change(t_out, lambda w: w != "connected")
    back = watch.first_change(left, lambda w: w == "connected") if left else None
    heard = [t for t, hit in tape.windows(t_back, t_back + 20) if hit]
    reasons = re.findall(r"\[(?:reconnecting|idle)\] ([^\n]*)", client.log_since(log_from))
    end = now() + 30
    while now() < end and sum(1 for e in sim.lines() if e["event"] == "station_stop") <= n_stops:
        time.sleep(0.2)
    return {
        "secs": secs,
        "left_s": (left - t_out) if left else None,
        "back_s": (back - t_back) if back else None,
        "audio_s": (heard[0] - t_back) if heard else None,
        # How long the status said "connected" while nothing got through.
        "claimed_s": min(left - t_out, secs) if left else secs,
        "reasons": reasons[:3],
    }


def fmt(v, spec=".0f", none="-"):
    return none if v is None or v != v else format(v, spec)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", default="./build/src/app/relvane")
    ap.add_argument("--sim", default="./build/tools/reflector-sim/reflector-sim")
    ap.add_argument("--secs", type=int, default=8, help="length of each over")
    ap.add_argument("--loss", default="0,2,5,10,20")
    ap.add_argument("--jitter", default="0,20,50,100")
    ap.add_argument("--outages", default="10,30,60")
    ap.add_argument("--jitter-ms", type=int, default=80, help="the program's jitter_ms")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--extra", default="reorder 5,dup 5",
                    help="more rows: impairments as `impair both ...` takes them")
    args = ap.parse_args()

    bench = Bench(args.client, args.sim, args.secs)
    try:
        bench.start_pulse()
        port, sim_ctl, sim_events = bench.start_sim("sim", ["--impair", f"seed {args.seed}"])
        sim = Sim(sim_ctl, sim_events)
        conf, state = bench.write_config("client", port, args.jitter_ms)
        bench.start_client(conf)
        if not bench.wait_status(state, "connected"):
            raise RuntimeError("the program did not connect")
        watch = StatusWatch(os.path.join(state, "status"))
        watch.start()
        client = Client(state)
        tape = Tape(bench)
        tape.start()
        time.sleep(2)

        rows = []
        conditions = [(f"loss {l}", f"delay 0 {j}", float(l), int(j))
                      for j in args.jitter.split(",") for l in args.loss.split(",")]
        conditions += [(x, "delay 0 0", 0.0, 0) for x in args.extra.split(",") if x]
        for i, (a, b, loss, jit) in enumerate(conditions):
            sim.cmd("impair off")
            sim.cmd(f"impair both {a}")
            sim.cmd(f"impair both {b}")
            time.sleep(0.3)
            r = one_over(sim, client, tape, watch, args.secs, 1.5 + jit / 1000,
                         f"row {i + 1}: {a}, {b}")
            r["label"] = a if a.startswith(("reorder", "dup")) else f"{loss:g} % / {jit} ms"
            rows.append(r)
            print(f"{r['label']}: heard {r['heard_s']:.2f} of {r['sent_s']:.2f} s, "
                  f"concealed {r['concealed']}, underruns {r['underruns']}, "
                  f"dropped {r['dropped'] // 16} ms, start {fmt(r['start_ms'])} ms, "
                  f"end {fmt(r['end_ms'])} ms, ring {r['ring_ms'][0]}/{r['ring_ms'][1]} ms, "
                  f"lost {r['lost']}, replayed {r['replayed']}, "
                  f"states {sorted(r['states'])}", flush=True)
            time.sleep(1)
        sim.cmd("impair off")

        outs = []
        for secs in [int(x) for x in args.outages.split(",") if x]:
            if not bench.wait_status(state, "connected", 90):
                raise RuntimeError("the program did not get back before the next outage")
            time.sleep(2)
            o = outage(sim, client, tape, watch, secs, f"outage {secs}")
            outs.append(o)
            print(f"outage {secs} s: left connected after {fmt(o['left_s'], '.1f')} s, "
                  f"connected again {fmt(o['back_s'], '.1f')} s and audio "
                  f"{fmt(o['audio_s'], '.2f')} s after the network's return; "
                  f"last reasons {o['reasons']}", flush=True)
            time.sleep(3)
        tape.stop()
        watch.stop = True

        print()
        print(f"Program jitter_ms {args.jitter_ms}, overs of {args.secs} s, seed {args.seed}; "
              f"loss and jitter both ways (jitter: each datagram 0..J ms late, order kept).")
        print("| loss / jitter | heard of sent (s) | concealed | underruns | dropped (ms) | "
              "latency start / end (ms) | ring at 1.5 s / end (ms) | lost / replayed | link |")
        print("|---|---|---|---|---|---|---|---|---|")
        for r in rows:
            link = "up" if r["states"] == {"connected"} else "/".join(sorted(r["states"]))
            print(f"| {r['label']} | {r['heard_s']:.2f} / {r['sent_s']:.2f} | {r['concealed']} | "
                  f"{r['underruns']} | {r['dropped'] // 16} | {fmt(r['start_ms'])} / "
                  f"{fmt(r['end_ms'])} | {r['ring_ms'][0]} / {r['ring_ms'][1]} | "
                  f"{r['lost']} / {r['replayed']} | {link} |")
        if outs:
            print()
            print("| outage | \"connected\" with nothing getting through | left \"connected\" "
                  "after | connected again after the return | audio after the return | "
                  "within 2 s | why it left |")
            print("|---|---|---|---|---|---|---|")
            for o in outs:
                ok = o["audio_s"] is not None and o["audio_s"] <= 2.0
                print(f"| {o['secs']} s | {o['claimed_s']:.1f} s | "
                      f"{fmt(o['left_s'], '.1f', 'stayed')} | {fmt(o['back_s'], '.1f', '-')} | "
                      f"{fmt(o['audio_s'], '.2f', 'never')} | {'yes' if ok else 'no'} | "
                      f"{'; '.join(o['reasons']) or '-'} |")
    finally:
        bench.close()


if __name__ == "__main__":
    main()
