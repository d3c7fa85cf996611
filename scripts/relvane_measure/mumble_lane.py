"""Mumble 1.3 as one more program in the impairment measurement: a
listening Mumble client reaches a local murmurd through a seeded impairing
proxy of this script (TCP passed through untouched, UDP from the server to
the listener impaired the way the reflector simulator impairs its datagrams:
loss, jitter that keeps order, reordering, duplicates, spikes, with the
same kind of seeded draws per datagram); a talking Mumble client with a
sound server of its own hears a null sink's monitor as its microphone, into
which the over (tone or speech) is written between stretches of digital
silence.

The talker transmits on voice activity (Mumble's default way; on amplitude,
with thresholds the over clears), so an over starts and ends where the proxy
sees the first and the last voice datagram of it from the server (less the
talker's 200 ms voice hold), and start and end delay mean what they mean for
the reflector simulator's overs: from the talker's datagram to the sound at
the listener's sink. Mumble reports no concealment counters, so those stay
empty. What the talker's own chain (its capture, Opus encoder and bitrate)
does to the speech is in Mumble's speech score too: compare each program's
rows with its own clean row.
"""
import heapq
import random
import select
import socket
import subprocess
import threading
import time

import numpy as np

from .bench import Bench, free_port
from .listen import RATE, TONE_HZ, WINDOW, Tape, align, stoi
from .mumble import Murmur, home_env, mumble_home, talker_server
from .proc import now

HOLD_S = 0.2  # the talker's voice hold: datagrams of silence after the over


class Proxy:
    """TCP and UDP on one port, forwarded to the server's port; datagrams
    from the server impaired."""

    def __init__(self, target, seed):
        self.target = target
        self.port = free_port()
        self.lock = threading.Lock()
        self.rng = random.Random(seed * 2 + 2)
        self.spike_rng = random.Random(seed * 2 + 1002)
        self.set([])
        self.queue, self.order, self.last_due = [], 0, 0.0
        self.voice = []  # (time, bytes) of voice datagrams from the server
        self.client = None
        self.tcp = socket.socket()
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", self.port))
        self.tcp.listen(4)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", self.port))
        self.up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.up.connect(("127.0.0.1", target))
        self.wake = threading.Event()
        for fn in (self.accept, self.udp_loop, self.release_loop):
            threading.Thread(target=fn, daemon=True).start()

    def set(self, words):
        """`impair down ...` words (as the simulator takes them after the
        way); [] for a good network."""
        s = {"loss": 0.0, "jitter": 0, "delay": 0, "reorder": 0.0, "reorder_ms": 50, "dup": 0.0,
             "spike": 0, "every": 0.0}
        for w in words:
            p = w.split()[1:]  # drop the way
            if p[0] == "loss":
                s["loss"] = float(p[1])
            elif p[0] == "delay":
                s["delay"], s["jitter"] = int(p[1]), int(p[2]) if len(p) > 2 else 0
            elif p[0] == "reorder":
                s["reorder"] = float(p[1])
                if len(p) > 2:
                    s["reorder_ms"] = int(p[2])
            elif p[0] == "dup":
                s["dup"] = float(p[1])
            elif p[0] == "spike":
                s["spike"], s["every"] = int(p[1]), float(p[2]) if len(p) > 2 else 0.0
        with self.lock:
            self.s = s
            self.next_spike = now() + s["every"] * (0.5 + self.spike_rng.random())

    def accept(self):
        while True:
            c, _ = self.tcp.accept()
            u = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self.pump, args=(c, u), daemon=True).start()

    @staticmethod
    def pump(a, b):
        socks = [a, b]
        try:
            while True:
                ready, _, _ = select.select(socks, [], [])
                for r in ready:
                    data = r.recv(65536)
                    if not data:
                        return
                    (b if r is a else a).sendall(data)
        except OSError:
            pass
        finally:
            a.close()
            b.close()

    def udp_loop(self):
        while True:
            ready, _, _ = select.select([self.udp, self.up], [], [])
            for r in ready:
                data, addr = r.recvfrom(65536)
                if r is self.udp:
                    self.client = addr
                    self.up.send(data)
                else:
                    self.down(data)

    def down(self, data):
        t = now()
        if len(data) > 40:  # voice, not a ping
            self.voice.append(t)
        with self.lock:
            s = self.s
            u_loss, u_jit, u_reo, u_dup = (self.rng.random() for _ in range(4))
            if u_loss * 100 < s["loss"]:
                return
            wait = (s["delay"] + int(u_jit * (s["jitter"] + 1))) / 1000.0
            if s["spike"] and t >= self.next_spike:
                wait += s["spike"] / 1000.0
                self.next_spike = t + s["every"] * (0.5 + self.spike_rng.random())
            due = max(t + wait, self.last_due)
            self.last_due = due
            if u_reo * 100 < s["reorder"]:
                due += s["reorder_ms"] / 1000.0
            for _ in range(2 if u_dup * 100 < s["dup"] else 1):
                heapq.heappush(self.queue, (due, self.order, data))
                self.order += 1
        self.wake.set()

    def release_loop(self):
        while True:
            with self.lock:
                nxt = self.queue[0][0] if self.queue else None
            if nxt is None:
                self.wake.wait(0.05)
                self.wake.clear()
                continue
            if nxt > now():
                self.wake.wait(min(nxt - now(), 0.05))
                self.wake.clear()
                continue
            with self.lock:
                _, _, data = heapq.heappop(self.queue)
            if self.client:
                try:
                    self.udp.sendto(data, self.client)
                except OSError:
                    pass


class MumbleLane:
    """murmurd, the proxy, a talking and a listening Mumble, their sound
    servers and a tape of what the listener plays."""

    def __init__(self, name, secs, seed):
        self.name = name
        self.bench = bench = Bench("-", "-", secs)
        bench.start_xvfb()
        bench.start_pulse()
        murmur = Murmur(bench)
        self.proxy = Proxy(murmur.port, seed)

        talk_env = talker_server(bench)
        self.feed = bench.spawn(["pacat", "--playback", "--device=feed", f"--rate={RATE}",
                                 "--channels=1", "--format=s16le", "--raw", "--latency-msec=40"],
                                talk_env, stdin=subprocess.PIPE)
        self.pending = None
        self.feed_lock = threading.Lock()
        threading.Thread(target=self.feeder, daemon=True).start()

        rx = mumble_home(bench.dir, "rx", self.proxy.port, murmur.digest)
        # Voice activity (Mumble's default way to transmit) on the signal's
        # amplitude, with thresholds the over's tone and speech clear, so
        # each over is a run of voice datagrams the proxy can see; 200 ms of
        # hold after it.
        tx = mumble_home(bench.dir, "tx", murmur.port, murmur.digest,
                         "transmit=1\nvadsource=0\nvadmin=0.5\nvadmax=0.6\nvoicehold=20\n"
                         "noisesupress=0\n")
        murmur.client("rx", home_env(bench.env, rx), self.proxy.port, 40)
        murmur.client("tx", home_env(bench.env, tx, talk_env["XDG_RUNTIME_DIR"]), limit=40)
        self.tape = Tape(bench)
        self.tape.start()
        self.tone = (8000 * np.sin(2 * np.pi * TONE_HZ * np.arange(secs * RATE) / RATE)).astype(
            "<i2")

    def feeder(self):
        """Writes to the talker's microphone at the rate it plays, keeping
        at most 100 ms ahead (a pipe could hold seconds of silence before
        an over)."""
        block = WINDOW * 2  # 40 ms
        silence = bytes(block * 2)
        t0, written = now(), 0
        try:
            while self.feed.poll() is None:
                ahead = written / RATE - (now() - t0)
                if ahead > 0.1:
                    time.sleep(ahead - 0.1)
                written += block
                with self.feed_lock:
                    if self.pending is not None and len(self.pending):
                        chunk, self.pending = self.pending[:block], self.pending[block:]
                        data = chunk.tobytes() + bytes(block * 2 - chunk.nbytes)
                    else:
                        data = silence
                self.feed.stdin.write(data)
                self.feed.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    def impair(self, words):
        self.proxy.set(words)

    def over(self, kind, secs, tail, speech=None):
        pcm = self.tone if kind == "tone" else speech[1]
        mark = len(self.proxy.voice)
        t_feed = now()
        with self.feed_lock:
            self.pending = pcm.copy()
        # The over's voice datagrams: from the first after the feed started
        # to the last before a pause of a second (the talker's capture may
        # start the over later than the feed, so wait for that pause).
        end_by = t_feed + secs + 10
        while now() < end_by:
            voice = self.proxy.voice[mark:]
            if voice and now() - voice[-1] > 1.0:
                break
            time.sleep(0.1)
        voice = self.proxy.voice[mark:]
        r = {"sent_s": len(pcm) / RATE, "mid_delay_ms": None, "states": {"connected"},
             "concealed": None, "rebuilt": None, "late": None, "underruns": None,
             "lost": None, "replayed": None}
        if not voice:
            r.update(heard_s=0.0, gaps=None, silent=None, start_ms=None, end_ms=None, stoi=None)
            return r
        end = 1
        while end < len(voice) and voice[end] - voice[end - 1] < 1.0:
            end += 1
        t_cmd, t_stop = voice[0], voice[end - 1]
        t_stop -= HOLD_S
        time.sleep(max(0.0, t_stop + tail - now()))
        if kind == "tone":
            wins = self.tape.windows(t_cmd, t_stop + tail - 0.1)
            hits = [i for i, (_, hit) in enumerate(wins) if hit]
            r["heard_s"] = len(hits) * WINDOW / RATE
            r["gaps"] = (hits[-1] - hits[0] + 1 - len(hits)) if hits else None
            r["silent"] = None
            if hits:
                quiet = self.tape.silent_windows(wins[hits[0]][0], wins[hits[-1]][0] + 0.02)
                r["silent"] = sum(1 for q in quiet if q)
            r["start_ms"] = (wins[hits[0]][0] - t_cmd) * 1000 if hits else None
            r["end_ms"] = (wins[hits[-1]][0] + WINDOW / RATE - t_stop) * 1000 if hits else None
        else:
            _, rec = self.tape.samples(t_cmd - 0.3, t_stop + HOLD_S + tail - 0.1)
            aligned, lag = align(pcm, rec)
            r["stoi"] = stoi(pcm, aligned)
            r["start_ms"] = lag * 1000 / RATE
        return r

    def close(self):
        try:
            self.tape.stop()
        except Exception:  # the bench kills what is left
            pass
        self.bench.close()
