"""What a process costs, read from /proc: CPU (utime + stime, in % of one
core), wake-ups (voluntary + involuntary context switches of all threads,
per second), resident memory, and the same per thread."""
import os
import statistics
import time

HZ = os.sysconf("SC_CLK_TCK")


def now():
    return time.monotonic()


def med(values):
    """The median of the values that are there (None and NaN left out)."""
    values = [v for v in values if v is not None and v == v]
    return statistics.median(values) if values else float("nan")


def _stat_ticks(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def _status_switches(path):
    total = 0
    with open(path) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def cpu_ticks(pid):
    return _stat_ticks(f"/proc/{pid}/stat")


def switches(pid):
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += _status_switches(f"/proc/{pid}/task/{tid}/status")
        except OSError:
            pass
    return total


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def memory(pid):
    """{"rss", "pss", "anonymous"} in MB from smaps_rollup (NaN where the
    kernel does not tell)."""
    out = {"rss": float("nan"), "pss": float("nan"), "anonymous": float("nan")}
    keys = {"Rss:": "rss", "Pss:": "pss", "Anonymous:": "anonymous"}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                word = line.split(None, 1)[0]
                if word in keys:
                    out[keys[word]] = int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return out


def pss_mb(pid):
    return memory(pid)["pss"]


def mappings(pid, count):
    """The `count` largest mappings by RSS, summed by file (anonymous
    mappings as one): [(rss kB, pss kB, name)]."""
    rss, pss = {}, {}
    name = "[anonymous]"
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            words = line.split()
            if "-" in words[0] and not words[0].endswith(":"):
                name = words[5] if len(words) >= 6 else "[anonymous]"
            elif words[0] == "Rss:":
                rss[name] = rss.get(name, 0) + int(words[1])
            elif words[0] == "Pss:":
                pss[name] = pss.get(name, 0) + int(words[1])
    return sorted(((rss[n], pss.get(n, 0), n) for n in rss), reverse=True)[:count]


def threads(pid):
    """{tid: (name, context switches, cpu ticks)} of the live threads."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/comm") as f:
                name = f.read().strip()
            out[tid] = (name, _status_switches(base + "/status"), _stat_ticks(base + "/stat"))
        except OSError:
            pass
    return out


def per_thread(before, after, dt, merge=True):
    """{name: (cpu %, wake-ups/s)} over the threads alive at the end (a
    thread started meanwhile counts from zero; threads of one name summed);
    without merge, {(tid, name): ...} for each thread on its own."""
    out = {}
    for tid, (name, sw, ticks) in after.items():
        _, sw0, ticks0 = before.get(tid, (name, 0, 0))
        key = name if merge else (int(tid), name)
        cpu, wake = out.get(key, (0.0, 0.0))
        out[key] = (cpu + (ticks - ticks0) / HZ / dt * 100.0, wake + (sw - sw0) / dt)
    return out


def sample(pid, seconds, by_thread=False, also=()):
    """CPU % of one core, wake-ups per second, RSS and PSS over `seconds`,
    and "secs", the span measured; with by_thread, the same per thread name
    under "threads" (by_thread "tid": per thread, see per_thread); for each
    pid in `also`, its CPU % under "cpu_of"."""
    th0 = threads(pid) if by_thread else None
    others0 = [cpu_ticks(p) for p in also]
    t0, c0, s0 = now(), cpu_ticks(pid), switches(pid)
    time.sleep(seconds)
    t1, c1, s1 = now(), cpu_ticks(pid), switches(pid)
    others1 = [cpu_ticks(p) for p in also]
    dt = t1 - t0
    out = {
        "secs": dt,
        "cpu": (c1 - c0) / HZ / dt * 100.0,
        "wakeups": (s1 - s0) / dt,
        "rss": rss_mb(pid),
        "pss": pss_mb(pid),
    }
    if also:
        out["cpu_of"] = [(b - a) / HZ / dt * 100.0 for a, b in zip(others0, others1)]
    if by_thread:
        out["threads"] = per_thread(th0, threads(pid), dt, merge=by_thread != "tid")
    return out
