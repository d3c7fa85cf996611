"""Private PulseAudio servers, what is played into them and what is heard
from them (libpulse-simple through ctypes; pactl, pacat, parecord)."""
import ctypes
import math
import os
import struct
import subprocess
import threading
import time

from .proc import now

# The usual bench: the program plays into the null sink "rlvtest" (its
# monitor is what is heard) and records the monitor of the null sink "mic"
# (what is played into "mic" is its microphone).
SPEAKER_AND_MIC = ("module-null-sink sink_name=rlvtest "
                   "sink_properties=device.description=Relvane-Test-Sink",
                   "module-null-sink sink_name=mic sink_properties=device.description=Mic-Feed")
SPEAKER_AND_MIC_DEFAULTS = ("rlvtest", "mic.monitor")


def start_pulse(spawn, env, modules=SPEAKER_AND_MIC, defaults=SPEAKER_AND_MIC_DEFAULTS):
    """A PulseAudio server on env's XDG_RUNTIME_DIR with the given modules
    (and the native protocol), started through spawn(args, env, **kw); waits
    until it answers and sets the default sink and source."""
    args = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--log-target=stderr", "--log-level=error"]
    for m in modules + ("module-native-protocol-unix",):
        args += ["-L", m]
    p = spawn(args, env, stdout=subprocess.DEVNULL)
    for _ in range(200):
        if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    else:
        raise RuntimeError("the private PulseAudio server did not come up")
    sink, source = defaults
    for cmd in (["set-default-sink", sink], ["set-default-source", source]):
        subprocess.run(["pactl"] + cmd, env=env, check=True)
    return p


def tone_pcm(hz=600, samples=1600, amplitude=8000, warble_hz=0.0, rate=16000):
    """s16le samples of a sine (whole periods for the defaults, so it loops
    without a click); with warble_hz its level swings between 20 % and
    100 % of amplitude at that rate."""
    def level(i):
        if not warble_hz:
            return amplitude
        return amplitude * (0.6 + 0.4 * math.sin(2 * math.pi * warble_hz * i / rate))
    return b"".join(struct.pack("<h", int(level(i) * math.sin(2 * math.pi * hz * i / rate)))
                    for i in range(samples))


def pcm_feeder(spawn, env, device, pcm, latency_ms=100):
    """Plays `pcm` (16 kHz s16le mono) in a loop into the sink `device` of
    env's server until the returned process is ended."""
    p = spawn(["pacat", "--playback", f"--device={device}", "--rate=16000", "--channels=1",
               "--format=s16le", "--raw", f"--latency-msec={latency_ms}"], env,
              stdin=subprocess.PIPE)

    def feed():
        try:
            while p.poll() is None:
                p.stdin.write(pcm)
                p.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    return p


def heard(spawn, env, directory, seconds=1.0):
    """Seconds of sound in `seconds` recorded from the speaker's monitor."""
    path = os.path.join(directory, "heard.raw")
    with open(path, "wb") as f:
        r = spawn(["parecord", "--device=rlvtest.monitor", "--rate=16000", "--channels=1",
                   "--format=s16le", "--raw", "--latency-msec=20"], env, stdout=f)
        time.sleep(seconds + 0.3)
        r.send_signal(2)
        r.wait()
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 2
    s = struct.unpack("<%dh" % n, data[:n * 2])
    loud = sum(1 for i in range(0, n - 320, 320) if max(abs(v) for v in s[i:i + 320]) > 500)
    return min(loud * 0.02, seconds)


class SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


class Recorder(threading.Thread):
    """Reads the monitor in 5 ms blocks and notes, in monotonic time, when the
    first sample above the threshold was played after arm(). Connects to the
    server of this process's XDG_RUNTIME_DIR."""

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
