#!/usr/bin/python3
"""Measures what the running program makes of a bad network (not a test: it
prints figures and judges only against the rules it names).

The real program receives overs from the reflector simulator on loopback
while the simulator plays a bad network (`impair`, see
tools/reflector-sim/README.md): for every row of the table one over of a
tone and one over of synthesised speech; then outages of the given lengths
in the middle of a long over. The program plays into a null sink of a
private PulseAudio server; parec records its monitor with 20 ms of latency
and is stopped with SIGINT, so nothing it buffered is lost.

Tone overs: every 20 ms window that holds the tone (level and zero
crossings) counts as heard; a gap is a window inside the over (between the
first and the last heard one) that does not hold it. Speech overs: the
recording is lined up with what was sent by cross-correlation (the whole
over first, then block by block within a small window, because a playout
delay that moves during the over shifts the speech by some milliseconds)
and scored with STOI (Taal, Hendriks, Heusdens, Jensen: "An algorithm for
intelligibility prediction of time-frequency weighted noisy speech", IEEE
TASLP 19(7), 2011), implemented in listen.py: 0 is unintelligible, 1 is the sent
speech itself. The speech is a few sentences spoken by flite and resampled
to 16 kHz by sox, made afresh for every run.

Several programs can be measured in one run (--client NAME=PATH, repeated,
e.g. the build before a change and after it): each gets a private sound
server, a simulator of its own with the same seed and the same rows, and by
default they hear each row's overs at the same time, so the machine's load
is the same for all of them (--alternate plays each over to one program
after the other instead). Rows are repeated --reps times; the tables give
medians.

The program's own counters come from its control FIFO's `status` command
(link statistics; the receive path's frames, concealed frames, underruns,
and where the program reports them FEC-rebuilt and late frames and its
playout delay), before and after each over; its link state from the status
file, read every 20 ms.

Started by scripts/measure-impairment.sh.
"""
import json
import os
import re
import shutil
import tempfile
import threading
import time

import numpy as np

from . import proc
from .bench import CLIENT, TG, Bench, command, parser
from .listen import RATE, TONE_HZ, WINDOW, Tape, align, stoi
from .proc import now
from .speech import flite_raw

SENTENCES = ("The birch canoe slid on the smooth planks. Glue the sheet to the dark blue "
             "background. It is easy to tell the depth of a well.")


def make_speech(directory, secs):
    """flite's sentences at 16 kHz, padded with silence to `secs` seconds;
    returns the raw file's path and its samples."""
    raw = flite_raw(SENTENCES, directory, "speech16")
    x = np.fromfile(raw, dtype="<i2")
    n = secs * RATE
    if len(x) > n - RATE // 10:
        raise RuntimeError(f"the sentences last {len(x) / RATE:.2f} s, more than the over")
    lead = RATE // 10  # 100 ms of silence before the first word
    out = np.zeros(n, dtype="<i2")
    out[lead:lead + len(x)] = x
    out.tofile(raw)
    return raw, out


# ---- the programs under measurement -------------------------------------------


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

    def wait(self, pred, limit, since=0):
        """The first event from number `since` on that pred accepts."""
        end = now() + limit
        while now() < end:
            for e in self.lines()[since:]:
                if pred(e):
                    return e
            time.sleep(0.05)
        return None


class Client:
    """The program's control FIFO and log: its counters on request. A
    program that does not report FEC-rebuilt and late frames gets None
    for them."""

    STATS = re.compile(r"stats: rx (\d+) pkt .*?lost (\d+) .*?replayed (\d+)")
    AUDIO = re.compile(r"audio: (\d+) frames, (\d+) concealed, (\d+) underruns, (\d+) dropped, "
                       r"(\d+) ms buffered")
    PLAYOUT = re.compile(r"audio: (\d+) rebuilt from FEC, (\d+) late, (\d+) twice; delay (\d+) ms "
                         r"\(jitter (\d+) ms\), (\d+) frames shortened, (\d+) lengthened")

    def __init__(self, state):
        self.ctl = os.path.join(state, "ctl")
        self.log = os.path.join(state, "relvane.log")
        self.playout = None  # whether the program reports the PLAYOUT line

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
        found_at = None
        while now() < end:
            text = self.log_since(start)
            s, a = self.STATS.search(text), self.AUDIO.search(text)
            p = self.PLAYOUT.search(text)
            if s and a:
                found_at = found_at or now()
                if p or self.playout is False or (self.playout is None
                                                  and now() - found_at > 0.5):
                    if self.playout is None:
                        self.playout = p is not None
                    out = {"rx": int(s[1]), "lost": int(s[2]), "replayed": int(s[3]),
                           "frames": int(a[1]), "concealed": int(a[2]),
                           "underruns": int(a[3]), "dropped": int(a[4]),
                           "buffered_ms": int(a[5]), "rebuilt": None, "late": None,
                           "twice": None, "delay_ms": None}
                    if p:
                        out.update({"rebuilt": int(p[1]), "late": int(p[2]),
                                    "twice": int(p[3]), "delay_ms": int(p[4])})
                    return out
            time.sleep(0.05)
        raise RuntimeError("no counters from the program's status command")


def local_time(event, anchor_event, anchor_local):
    return anchor_local + (event["t_ms"] - anchor_event["t_ms"]) / 1000.0


def counter_diff(before, after):
    return {k: (after[k] - before[k] if after[k] is not None and before[k] is not None else None)
            for k in before if k not in ("buffered_ms", "delay_ms")}


class Lane:
    """One program with its own sound server and simulator."""

    def __init__(self, name, client, sim, secs, seed, jitter_ms):
        self.name = name
        self.bench = Bench(client, sim, secs)
        self.bench.start_pulse()
        port, sim_ctl, sim_events = self.bench.start_sim("sim", ["--impair", f"seed {seed}"])
        self.sim = Sim(sim_ctl, sim_events)
        conf, self.state = self.bench.write_config("client", port, jitter_ms)
        self.bench.start_client(conf)
        if not self.bench.wait_status(self.state, "connected"):
            raise RuntimeError(f"{name}: the program did not connect")
        self.watch = StatusWatch(os.path.join(self.state, "status"))
        self.watch.start()
        self.client = Client(self.state)
        self.tape = Tape(self.bench)
        self.tape.start()

    def impair(self, words):
        self.sim.cmd("impair off")
        for w in words:
            self.sim.cmd(f"impair {w}")

    def over(self, kind, secs, tail, speech=None):
        """One over of a tone or of the speech fixture under the current
        impairment."""
        sim, client = self.sim, self.client
        before = client.counters()
        n_stops = sum(1 for e in sim.lines() if e["event"] == "station_stop")
        if kind == "tone":
            line = f"talk {TG} DL1SIM {secs} tone {TONE_HZ}"
        else:
            line = f"talk {TG} DL1SIM {secs} file {speech[0]}"
        since = len(sim.lines())
        t_cmd = now()
        sim.cmd(line)
        got = sim.wait(lambda e: e["event"] == "command" and e.get("line") == line, 5, since)
        if got is None:
            raise RuntimeError(f"{self.name}: the simulator did not take {line!r}")
        time.sleep(max(0.0, t_cmd + secs / 2 - now()))
        mid = client.counters()
        stops = []
        end = now() + secs + 10
        while now() < end and len(stops) <= n_stops:
            stops = [e for e in sim.lines() if e["event"] == "station_stop"]
            time.sleep(0.1)
        stop = stops[n_stops]
        t_stop = local_time(stop, got, t_cmd)
        time.sleep(tail)
        after = client.counters()
        r = {"sent_s": stop["frames"] * WINDOW / RATE, "mid_delay_ms": mid["delay_ms"],
             "states": self.watch.states_between(t_cmd, t_stop + tail),
             **counter_diff(before, after)}
        if kind == "tone":
            wins = self.tape.windows(t_cmd, t_stop + tail - 0.1)
            hits = [i for i, (_, hit) in enumerate(wins) if hit]
            r["heard_s"] = len(hits) * WINDOW / RATE
            r["gaps"] = (hits[-1] - hits[0] + 1 - len(hits)) if hits else None
            # Of those, the ones with no sound at all (not just a tone bent
            # out of shape)
            if hits:
                quiet = self.tape.silent_windows(wins[hits[0]][0], wins[hits[-1]][0] + 0.02)
                r["silent"] = sum(1 for q in quiet if q)
            else:
                r["silent"] = None
            r["start_ms"] = (wins[hits[0]][0] - t_cmd) * 1000 if hits else None
            r["end_ms"] = (wins[hits[-1]][0] + WINDOW / RATE - t_stop) * 1000 if hits else None
        else:
            _, rec = self.tape.samples(t_cmd, t_stop + tail - 0.1)
            ref = speech[1][:int(r["sent_s"] * RATE)]
            if len(rec) < len(ref) // 2:
                r["stoi"] = None
            else:
                aligned, lag = align(ref, rec)
                r["stoi"] = stoi(ref, aligned)
                r["start_ms"] = lag * 1000 / RATE  # where the lined-up speech starts
        return r

    def outage(self, secs, after_s):
        """An outage of `secs` seconds in the middle of an over that goes on
        for `after_s` seconds after it."""
        sim, client, watch = self.sim, self.client, self.watch
        talk = secs + 4 + after_s
        n_stops = sum(1 for e in sim.lines() if e["event"] == "station_stop")
        sim.cmd(f"talk {TG} VK2SIM {talk} tone {TONE_HZ}")
        time.sleep(4)
        log_from = client.log_size()
        t_out = now()
        sim.cmd(f"impair outage {secs}")
        t_back = t_out + secs
        time.sleep(secs + after_s)
        left = watch.first_change(t_out, lambda w: w != "connected")
        back = watch.first_change(left, lambda w: w == "connected") if left else None
        heard = [t for t, hit in self.tape.windows(t_back, t_back + after_s) if hit]
        reasons = re.findall(r"\[(?:reconnecting|idle)\] ([^\n]*)", client.log_since(log_from))
        end = now() + 30
        while now() < end and sum(1 for e in sim.lines()
                                  if e["event"] == "station_stop") <= n_stops:
            time.sleep(0.2)
        return {
            "secs": secs,
            "left_s": (left - t_out) if left else None,
            "back_s": (back - t_back) if back else None,
            "audio_s": (heard[0] - t_back) if heard else None,
            "reasons": reasons[:3],
        }

    def close(self):
        try:
            self.tape.stop()
        except Exception:  # the bench kills what is left
            pass
        self.watch.stop = True
        self.bench.close()


def in_parallel(lanes, fn):
    """fn(lane) for every lane at the same time; the results in lane order."""
    out = [None] * len(lanes)
    errors = []

    def run(i, lane):
        try:
            out[i] = fn(lane)
        except Exception as e:  # reported after the others finish
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i, lane)) for i, lane in enumerate(lanes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return out


def fmt(v, spec=".0f", none="-"):
    return none if v is None or v != v else format(v, spec)


def med(rows, key):
    m = proc.med([r.get(key) for r in rows])
    return None if m != m else m


def rows_of(args):
    """(label, impair words) for every row of the table."""
    rows = []
    for j in [int(x) for x in args.jitter.split(",") if x]:
        for l in [x for x in args.loss.split(",") if x]:
            rows.append((f"loss {l} % / jitter {j} ms",
                         [f"{args.way} loss {l}", f"{args.way} delay 0 {j}"]))
    for x in [x.strip() for x in args.extra.split(";") if x.strip()]:
        label, words = x.split("=", 1)
        rows.append((label, [f"{args.way} {w.strip()}" for w in words.split(",")]))
    return rows


def main(argv=None):
    ap = parser("scripts/measure-impairment.sh", __doc__, client=False)
    ap.add_argument("--client", action="append", default=[],
                    help="NAME=PATH of a program to measure (repeatable); "
                         f"default new={CLIENT}")
    ap.add_argument("--secs", type=int, default=8, help="length of each over")
    ap.add_argument("--reps", type=int, default=3, help="overs per row, kind and program")
    ap.add_argument("--loss", default="0,10,20")
    ap.add_argument("--jitter", default="0,50,100")
    ap.add_argument("--way", default="down", choices=("down", "up", "both"),
                    help="which way the rows' impairments apply")
    ap.add_argument("--extra", default="reordering 10 % + jitter 60 ms=reorder 10,delay 0 60;"
                                       "duplication 10 %=dup 10;"
                                       "spikes 300 ms every ~3 s=spike 300 3",
                    help="more rows: LABEL=WORDS,WORDS;... (WORDS as `impair WAY` takes them)")
    ap.add_argument("--kinds", default="tone,speech")
    ap.add_argument("--outages", default="10,30,60,90")
    ap.add_argument("--after", type=int, default=12, help="seconds of over after an outage")
    ap.add_argument("--jitter-ms", type=int, default=80, help="the programs' jitter_ms")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mumble", action="store_true",
                    help="Mumble 1.3 as one more program, through an impairing proxy "
                         "(relvane_measure/mumble_lane.py; --way down only; no outages)")
    ap.add_argument("--alternate", action="store_true",
                    help="play each over to one program after the other, not to all at once")
    args = ap.parse_args(argv)

    clients = [c.split("=", 1) for c in args.client] or [["new", CLIENT]]
    kinds = [k for k in args.kinds.split(",") if k]
    work = tempfile.mkdtemp(prefix="rlv-impair.")
    speech = make_speech(work, args.secs) if "speech" in kinds else None
    lanes = []
    try:
        for name, path in clients:
            lanes.append(Lane(name, path, args.sim, args.secs, args.seed, args.jitter_ms))
        if args.mumble:
            if args.way != "down":
                raise SystemExit("--mumble impairs the way down only")
            from .mumble_lane import MumbleLane
            lanes.append(MumbleLane("mumble 1.3", args.secs, args.seed))
            clients.append(["mumble 1.3", "mumble (Debian)"])
        time.sleep(2)

        def each(fn):
            if args.alternate:
                return [fn(lane) for lane in lanes]
            return in_parallel(lanes, fn)

        table = []  # (label, kind, {lane name: [results]})
        for i, (label, words) in enumerate(rows_of(args)):
            for kind in kinds:
                got = {lane.name: [] for lane in lanes}
                for rep in range(args.reps):
                    each(lambda lane: lane.impair(words))
                    time.sleep(0.3)
                    # Spikes need a tail as long as the spike
                    tail = 1.5 + (0.4 if any("spike" in w for w in words) else 0.1)
                    res = each(lambda lane: lane.over(kind, args.secs, tail, speech))
                    for lane, r in zip(lanes, res):
                        got[lane.name].append(r)
                        if kind == "tone":
                            what = (f"heard {r['heard_s']:.2f} of {r['sent_s']:.2f} s, "
                                    f"gaps {fmt(r['gaps'])} ({fmt(r['silent'])} silent), start {fmt(r['start_ms'])} ms, "
                                    f"end {fmt(r['end_ms'])} ms")
                        else:
                            what = f"STOI {fmt(r['stoi'], '.3f')}, lag {fmt(r.get('start_ms'))} ms"
                        print(f"row {i + 1} {label} {kind} #{rep + 1} {lane.name}: {what}, "
                              f"concealed {fmt(r['concealed'])}, rebuilt {fmt(r['rebuilt'])}, "
                              f"late {fmt(r['late'])}, underruns {fmt(r['underruns'])}, "
                              f"lost {fmt(r['lost'])}, replayed {fmt(r['replayed'])}, "
                              f"delay mid-over {fmt(r['mid_delay_ms'])} ms, "
                              f"states {sorted(r['states'])}", flush=True)
                    time.sleep(1)
                table.append((label, kind, got))
        each(lambda lane: lane.impair([]))

        outs = {lane.name: [] for lane in lanes if isinstance(lane, Lane)}
        out_lanes = [lane for lane in lanes if isinstance(lane, Lane)]
        for secs in [int(x) for x in args.outages.split(",") if x]:
            for lane in out_lanes:
                if not lane.bench.wait_status(lane.state, "connected", 90):
                    raise RuntimeError(f"{lane.name}: not back before the next outage")
            time.sleep(2)
            # Outages run on all programs at once whatever --alternate says:
            # they are long, and each has its own simulator.
            res = in_parallel(out_lanes, lambda lane: lane.outage(secs, args.after))
            for lane, o in zip(out_lanes, res):
                outs[lane.name].append(o)
                print(f"outage {secs} s {lane.name}: left connected after "
                      f"{fmt(o['left_s'], '.1f')} s, connected again {fmt(o['back_s'], '.1f')} s "
                      f"and audio {fmt(o['audio_s'], '.2f')} s after the network's return; "
                      f"last reasons {o['reasons']}", flush=True)
            time.sleep(3)

        names = [lane.name for lane in lanes]
        print()
        print(f"Programs {', '.join(f'{n}={p}' for n, p in clients)}; jitter_ms {args.jitter_ms}; "
              f"overs of {args.secs} s, medians of {args.reps} per row, kind and program; "
              f"seed {args.seed}; impairments {args.way} only "
              f"({'one program after the other' if args.alternate else 'all programs at once'}, "
              f"each with its own simulator); jitter: each datagram 0..J ms late, order kept.")
        if "tone" in kinds:
            print()
            print("Tone (800 Hz):")
            print()
            print("| network | program | heard of sent (s) | gaps (of them silent) | "
                  "start / end delay (ms) | concealed | rebuilt (FEC) | late | underruns |")
            print("|---|---|---|---|---|---|---|---|---|")
            for label, kind, got in table:
                if kind != "tone":
                    continue
                for n in names:
                    rs = got[n]
                    print(f"| {label} | {n} | {fmt(med(rs, 'heard_s'), '.2f')} / "
                          f"{fmt(med(rs, 'sent_s'), '.2f')} | {fmt(med(rs, 'gaps'))} "
                          f"({fmt(med(rs, 'silent'))}) | "
                          f"{fmt(med(rs, 'start_ms'))} / {fmt(med(rs, 'end_ms'))} | "
                          f"{fmt(med(rs, 'concealed'))} | {fmt(med(rs, 'rebuilt'))} | "
                          f"{fmt(med(rs, 'late'))} | {fmt(med(rs, 'underruns'))} |")
        if "speech" in kinds:
            print()
            print("Speech (flite, 3 sentences; STOI of the heard against the sent, 1 = identical):")
            print()
            print("| network | " + " | ".join(f"{n}: STOI / concealed / rebuilt"
                                             for n in names) + " |")
            print("|---|" + "---|" * len(names))
            for label, kind, got in table:
                if kind != "speech":
                    continue
                cells = [f"{fmt(med(got[n], 'stoi'), '.3f')} / {fmt(med(got[n], 'concealed'))} / "
                         f"{fmt(med(got[n], 'rebuilt'))}" for n in names]
                print(f"| {label} | " + " | ".join(cells) + " |")
        if any(outs.values()):
            print()
            print("Outages (in the middle of a tone over; seconds after the network's return):")
            print()
            print("| outage | " + " | ".join(f"{n}: left \"connected\" after / connected again / "
                                             f"audio" for n in outs) + " |")
            print("|---|" + "---|" * len(outs))
            for k, secs in enumerate([int(x) for x in args.outages.split(",") if x]):
                cells = []
                for n in outs:
                    o = outs[n][k]
                    cells.append(f"{fmt(o['left_s'], '.1f', 'stayed')} / "
                                 f"{fmt(o['back_s'], '.1f')} / {fmt(o['audio_s'], '.2f', 'never')}")
                print(f"| {secs} s | " + " | ".join(cells) + " |")
    finally:
        for lane in lanes:
            lane.close()
        shutil.rmtree(work, ignore_errors=True)

