"""What a program played, as heard at the speaker's monitor: a tape of it
with the time every sample was played, the tone's windows in it, and speech
lined up with what was sent and scored for intelligibility (STOI)."""
import os
import signal
import subprocess
import threading

import numpy as np

from .proc import now
from .speech import RATE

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

    def samples(self, t_from, t_to):
        """(time of the first sample, int16 samples) played in the span."""
        with self.lock:
            data, lead = bytes(self.data), self.lead
        if lead is None:
            return t_from, np.zeros(0, dtype=np.int16)
        first = max(0, int((t_from - lead) * RATE))
        last = min(len(data) // 2, int((t_to - lead) * RATE))
        pcm = np.frombuffer(data, dtype="<i2")[first:max(first, last)]
        return lead + first / RATE, pcm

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

    def silent_windows(self, t_from, t_to):
        """The 20 ms windows in the span that are silent (peak under 500)."""
        _, pcm = self.samples(t_from, t_to)
        n = len(pcm) // WINDOW
        if not n:
            return []
        peaks = np.abs(pcm[:n * WINDOW].astype(int)).reshape(n, WINDOW).max(axis=1)
        return list(peaks < 500)


def holds_tone(block):
    peak = max(abs(v) for v in block)
    if peak < 2000:
        return False
    crossings = sum(1 for a, b in zip(block, block[1:]) if (a < 0) != (b < 0))
    expected = 2 * TONE_HZ * len(block) / RATE  # 32 for 800 Hz in 20 ms
    return 0.7 * expected <= crossings <= 1.3 * expected


def resample(x, rate_in, rate_out):
    """Band-limited resampling by the discrete Fourier transform."""
    n_out = int(round(len(x) * rate_out / rate_in))
    spec = np.fft.rfft(x)
    keep = np.zeros(n_out // 2 + 1, dtype=complex)
    m = min(len(keep), len(spec))
    keep[:m] = spec[:m]
    return np.fft.irfft(keep, n_out) * (n_out / len(x))


def xcorr_lag(a, b, lo, hi):
    """The lag L in [lo, hi] that best lines b[L:] up with a, by normalised
    cross-correlation (b is the longer signal)."""
    best, best_lag = -2.0, lo
    na = np.linalg.norm(a) + 1e-9
    for lag in range(max(0, lo), min(hi, len(b) - len(a)) + 1):
        seg = b[lag:lag + len(a)]
        c = float(np.dot(a, seg)) / (na * (np.linalg.norm(seg) + 1e-9))
        if c > best:
            best, best_lag = c, lag
    return best_lag, best


def align(ref, rec):
    """The recording lined up with the reference: the whole over by FFT
    cross-correlation, then each 400 ms block moved by at most 100 ms from
    the block before it (silent blocks of the reference keep the lag)."""
    ref = ref.astype(float)
    rec = rec.astype(float)
    if len(rec) < len(ref):
        rec = np.concatenate([rec, np.zeros(len(ref) - len(rec))])
    n = 1 << int(np.ceil(np.log2(len(rec) + len(ref))))
    corr = np.fft.irfft(np.fft.rfft(rec, n) * np.conj(np.fft.rfft(ref, n)), n)
    lag = int(np.argmax(corr[:len(rec) - len(ref) + 1]))
    rec = np.concatenate([rec, np.zeros(len(ref))])
    block, reach, step = RATE * 2 // 5, RATE // 10, 8
    out = np.zeros(len(ref))
    floor = 0.01 * np.sqrt(np.mean(ref ** 2))
    for o in range(0, len(ref), block):
        a = ref[o:o + block]
        if np.sqrt(np.mean(a ** 2)) > floor:
            # coarse, then fine around the coarse best
            coarse, _ = xcorr_lag(a[::step], rec[::step], (o + lag - reach) // step,
                                  (o + lag + reach) // step)
            fine, _ = xcorr_lag(a, rec, coarse * step - step, coarse * step + step)
            lag = fine - o
        s = rec[o + lag:o + lag + len(a)]
        out[o:o + len(s)] = s
    return out, lag


def stoi(x, y, fs=RATE):
    """Short-time objective intelligibility of y (processed) against x
    (clean), both at fs, as Taal et al. define it: 10 kHz, 384 ms segments
    of 15 one-third octave bands from 150 Hz, silent frames (40 dB below the
    loudest) removed, y clipped at -15 dB SDR."""
    fs_s, n_frame, nfft, bands, seg, beta, dyn = 10000, 256, 512, 15, 30, -15.0, 40.0
    x = resample(np.asarray(x, float), fs, fs_s)
    y = resample(np.asarray(y, float), fs, fs_s)
    m = min(len(x), len(y))
    x, y = x[:m], y[:m]
    win = np.hanning(n_frame + 2)[1:-1]
    hop = n_frame // 2

    def frames(s):
        count = 1 + (len(s) - n_frame) // hop
        return np.stack([s[i * hop:i * hop + n_frame] * win for i in range(count)])

    fx, fy = frames(x), frames(y)
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + 1e-12)
    keep = energy > energy.max() - dyn
    fx, fy = fx[keep], fy[keep]
    if len(fx) < seg:
        return float("nan")

    def overlap_add(f):
        out = np.zeros((len(f) - 1) * hop + n_frame)
        for i, fr in enumerate(f):
            out[i * hop:i * hop + n_frame] += fr
        return out

    x, y = overlap_add(fx), overlap_add(fy)
    spec_x = np.abs(np.fft.rfft(frames(x), nfft, axis=1)) ** 2
    spec_y = np.abs(np.fft.rfft(frames(y), nfft, axis=1)) ** 2
    freqs = np.linspace(0, fs_s, nfft + 1)[:nfft // 2 + 1]
    obm = np.zeros((bands, len(freqs)))
    for k in range(bands):
        lo = 150 * 2 ** ((2 * k - 1) / 6)
        hi = 150 * 2 ** ((2 * k + 1) / 6)
        obm[k, np.argmin((freqs - lo) ** 2):np.argmin((freqs - hi) ** 2)] = 1
    tx = np.sqrt(obm @ spec_x.T)  # bands x frames
    ty = np.sqrt(obm @ spec_y.T)
    clip = 10 ** (-beta / 20)
    scores = []
    for m in range(seg, tx.shape[1] + 1):
        xs, ys = tx[:, m - seg:m], ty[:, m - seg:m]
        alpha = np.linalg.norm(xs, axis=1, keepdims=True) / (
            np.linalg.norm(ys, axis=1, keepdims=True) + 1e-12)
        yp = np.minimum(ys * alpha, xs * (1 + clip))
        xs = xs - xs.mean(axis=1, keepdims=True)
        yp = yp - yp.mean(axis=1, keepdims=True)
        xs = xs / (np.linalg.norm(xs, axis=1, keepdims=True) + 1e-12)
        yp = yp / (np.linalg.norm(yp, axis=1, keepdims=True) + 1e-12)
        scores.append(float(np.mean(np.sum(xs * yp, axis=1))))
    return float(np.mean(scores))
