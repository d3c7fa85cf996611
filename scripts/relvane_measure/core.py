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
import os
import socket
import struct
import time

from .bench import CALL, TG, Bench, command, count_events, parser, quit_time
from .proc import med, now, rss_mb, sample
from .sound import Recorder, tone_pcm


# ---- the runs ------------------------------------------------------------


def run_states(bench, port, sim_ctl, sim_events, recorder, idx):
    p, state = bench.start_connected(f"client{idx}", port)
    out = {}
    out["idle"] = sample(p.pid, bench.secs, bench.by_thread)

    command(sim_ctl, f"talk {TG} DL1SIM {int(bench.secs) + 3} tone 800")
    time.sleep(1.5)
    # The sound server's own CPU while it plays what the client hands it.
    out["receiving"] = sample(p.pid, bench.secs, bench.by_thread, also=(bench.pulse.pid,))
    out["server_cpu"] = out["receiving"].pop("cpu_of")[0]
    time.sleep(4)

    sent0 = count_events(sim_events, "audio", CALL)
    with bench.transmitting(state, tone_pcm()):
        out["transmitting"] = sample(p.pid, bench.secs, bench.by_thread)
    time.sleep(1)
    out["tx_frames"] = count_events(sim_events, "audio", CALL) - sent0
    time.sleep(3)
    out["idle_after"] = sample(p.pid, bench.secs, bench.by_thread)
    out["rss_end"] = rss_mb(p.pid)
    out["quit_ms"], out["quit_lock_ms"] = quit_time(p, os.path.join(state, "relvane.lock"))
    return out


def run_latency(bench, port, sim_ctl, recorder, jitter_ms, overs, idx):
    p, _ = bench.start_connected(f"lat{jitter_ms}-{idx}", port, jitter_ms)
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
    p, state = bench.start_connected(f"long-{idx}", port)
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


def main(argv=None):
    ap = parser("scripts/measure-core.sh", __doc__)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--secs", type=float, default=20.0)
    ap.add_argument("--overs", type=int, default=3)
    ap.add_argument("--parts", default="states,latency,quit",
                    help="comma-separated: states, latency, quit, long")
    ap.add_argument("--long-secs", type=int, default=600, help="length of the long over")
    ap.add_argument("--threads", action="store_true",
                    help="also CPU and wake-ups per thread (by name) for each state")
    args = ap.parse_args(argv)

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

