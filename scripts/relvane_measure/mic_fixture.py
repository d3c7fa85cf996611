"""A noisy desk microphone, made here and now (nothing is kept in the tree).

Sentences spoken by flite (8 kHz, resampled to 16 kHz with sox): a loud half
at about -20 dBFS RMS of active speech, then a quiet half 18 dB lower (a
speaker leaning back), with 1.5 s pauses before, between and after the
sentences. Under it all a steady fan-like noise at -45 dBFS RMS (pink-ish
noise with a gentle blade tone) and a faint 50 Hz hum with two harmonics.

Writes into DIR:
  mic.raw        the microphone, s16le mono 16 kHz
  clean.raw      the same speech without noise or hum (levels as in mic.raw)
  segments.json  {"rate", "speech": [[start, end, "loud"|"quiet"], ...],
                  "pauses": [[start, end, "before"|"loud"|"quiet"], ...]}
                 in samples; a pause is labelled by the half of the speech
                 it follows.
Usage: scripts/relvane-measure mic-fixture DIR [--seed N]
"""
import json
import os
import tempfile

import numpy as np

from .speech import RATE, flite_raw

LOUD_DBFS = -20.0
QUIET_DROP_DB = 18.0
NOISE_DBFS = -45.0
HUM_DBFS = -52.0
PAUSE_S = 1.5

SENTENCES = [
    "This is a test of the new transmit chain, please report how it sounds.",
    "The weather here is clear and cold, with a light wind from the north.",
    "I am running a small station on the roof, with a vertical antenna.",
    "Signal reports are welcome, and I will stand by for any calls.",
    "Now I am leaning back from the microphone, so my voice is quieter.",
    "Can you still copy me, or am I lost in the noise of the fan?",
    "The repeater on the hill has been busy all evening with traffic.",
    "That is all from me for now, thank you for listening, good night.",
]


def speak(text, tmp):
    return np.fromfile(flite_raw(text, tmp, "s"), dtype="<i2").astype(np.float64)


def active_rms(x, frame=320, below_db=25.0):
    """RMS over the 20 ms frames within below_db of the loudest frame."""
    n = len(x) // frame
    f = x[: n * frame].reshape(n, frame)
    r = np.sqrt(np.mean(f * f, axis=1) + 1e-9)
    keep = r > r.max() * 10 ** (-below_db / 20)
    return np.sqrt(np.mean(f[keep] ** 2))


def fan_noise(n, rng):
    # Pink-ish: white noise through a few one-pole low-passes (Voss-like
    # sum), plus a faint blade tone that wanders a little.
    white = rng.standard_normal(n)
    out = np.zeros(n)
    for pole, weight in ((0.99, 1.0), (0.95, 0.6), (0.8, 0.4), (0.0, 0.25)):
        y = np.zeros(n)
        acc = 0.0
        # One-pole filter written with lfilter-free recursion in blocks.
        b = 1.0 - pole
        for i in range(n):
            acc = pole * acc + b * white[i]
            y[i] = acc
        out += weight * y / (np.std(y) + 1e-12)
    t = np.arange(n) / RATE
    blade = 0.15 * np.sin(2 * np.pi * (180 * t + 3 * np.sin(2 * np.pi * 0.2 * t)))
    out = out / np.std(out) + blade
    return out


def main(argv):
    if len(argv) < 1 or argv[0] in ("-h", "--help"):
        print(__doc__)
        return 2
    out_dir = argv[0]
    seed = 30
    if "--seed" in argv:
        seed = int(argv[argv.index("--seed") + 1])
    rng = np.random.default_rng(seed)
    os.makedirs(out_dir, exist_ok=True)

    pause = int(PAUSE_S * RATE)
    clean = [np.zeros(pause)]
    speech, pauses = [], [[0, pause, "before"]]
    pos = pause
    half = len(SENTENCES) // 2
    with tempfile.TemporaryDirectory() as tmp:
        for i, text in enumerate(SENTENCES):
            s = speak(text, tmp)
            # flite leaves a little silence at both ends: cut it so that the
            # pauses are what they say.
            nz = np.nonzero(np.abs(s) > 200)[0]
            s = s[nz[0]: nz[-1] + 1]
            level = LOUD_DBFS - (QUIET_DROP_DB if i >= half else 0.0)
            s *= 10 ** (level / 20) * 32768 / active_rms(s)
            label = "loud" if i < half else "quiet"
            speech.append([pos, pos + len(s), label])
            clean.append(s)
            pos += len(s)
            clean.append(np.zeros(pause))
            pauses.append([pos, pos + pause, label])
            pos += pause
    clean = np.concatenate(clean)
    n = len(clean)
    noise = fan_noise(n, rng)
    noise *= 10 ** (NOISE_DBFS / 20) * 32768 / np.sqrt(np.mean(noise ** 2))
    t = np.arange(n) / RATE
    hum = (np.sin(2 * np.pi * 50 * t) + 0.4 * np.sin(2 * np.pi * 100 * t + 0.3) +
           0.2 * np.sin(2 * np.pi * 150 * t + 1.1))
    hum *= 10 ** (HUM_DBFS / 20) * 32768 / np.sqrt(np.mean(hum ** 2))
    mic = clean + noise + hum
    np.clip(np.round(mic), -32768, 32767).astype("<i2").tofile(os.path.join(out_dir, "mic.raw"))
    np.clip(np.round(clean), -32768, 32767).astype("<i2").tofile(os.path.join(out_dir, "clean.raw"))
    with open(os.path.join(out_dir, "segments.json"), "w") as f:
        json.dump({"rate": RATE, "speech": speech, "pauses": pauses}, f)
    print(f"{out_dir}: {n / RATE:.1f} s, {len(speech)} sentences, {len(pauses)} pauses")
    return 0

