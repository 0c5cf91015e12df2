"""Idle cost of the linked overlay against a bare window repainting every 250 ms,
and of an overlay that follows a game: shown (its game's window on the screen)
against hidden (waiting for a game window that does not exist).

Both run side by side for the same time, so they see the same machine load.
Figures per process, all threads counted:
- CPU s per minute and wake-ups per second (voluntary + involuntary context
  switches) over the steady window, after the warm-up, from /proc samples;
- the same over the whole run from wait4's rusage, which includes start-up;
- peak RSS from rusage.
"""

import glob
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

BIN = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
WARMUP = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
TOKEN = "tok-idle-bench"
FEED_POLLS_PER_S = 0.5
CPU_TARGET = 1.2
EXTRA_WAKEUPS_TARGET = 5.0
HIDDEN_TARGET = 0.25  # hidden CPU at most this share of shown CPU
GAME_TITLE = "Idle Bench Game"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    # utime and stime of the thread group, exited threads included
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def thread_names(pid):
    names = []
    for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
        try:
            with open(comm) as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass
    return sorted(names)


def per_thread(pid):
    """{name/tid: (context switches, CPU s)} of the threads alive now."""
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(f"{task}/comm") as f:
                name = f.read().strip()
            switches = 0
            with open(f"{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(f"{task}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[f"{name}/{os.path.basename(task)}"] = (switches, (int(fields[11]) + int(fields[12])) / TICK)
        except FileNotFoundError:
            pass  # a thread that ended between listing and reading
    return out


def post(base, path):
    req = urllib.request.Request(base + path, data=b"", method="POST")
    with urllib.request.urlopen(req, timeout=5) as reply:
        return reply.read().decode()


def get(base, path):
    with urllib.request.urlopen(base + path, timeout=5) as reply:
        return reply.read().decode()


def start_service():
    service = subprocess.Popen([os.path.join(BIN, "tarv-devservice"), "--port", "0", "--link-delay-ms", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = service.stdout.readline().strip()
    if not line.startswith("listening on "):
        service.kill()
        raise SystemExit(f"tarv-devservice did not start: {line!r}")
    return service, "http://" + line.removeprefix("listening on ")


def main():
    service, base = start_service()
    try:
        post(base, f"/control/token?value={TOKEN}")
        # The overlay must poll a live feed, not a refusal.
        probe = urllib.request.Request(base + "/api/overlay/me", headers={"Authorization": f"Bearer {TOKEN}"})
        with urllib.request.urlopen(probe, timeout=5) as reply:
            if reply.status != 200:
                raise SystemExit(f"the stand-in service refused the bench token: HTTP {reply.status}")
        run(base)
    finally:
        service.kill()
        service.wait()


def run(base):
    home = tempfile.TemporaryDirectory(prefix="tarv-idle-")
    env = dict(os.environ)
    host_port = base.removeprefix("http://").split(":")[1]
    env.update({
        "OVERLAY_ME_URL": f"http://localhost:{host_port}/api/overlay/me",
        "OVERLAY_TOKEN": TOKEN,
        "HOME": home.name,
        "APPDATA": os.path.join(home.name, "appdata"),
        "XDG_CONFIG_HOME": os.path.join(home.name, "config"),
        "XDG_DATA_HOME": os.path.join(home.name, "data"),
        "XDG_CACHE_HOME": os.path.join(home.name, "cache"),
        "XDG_STATE_HOME": os.path.join(home.name, "state"),
    })
    ms = str(int(SECONDS * 1000))
    # Without a window manager the game's window counts as in front while it
    # is on the screen; with one, it is the window started last.
    game = subprocess.Popen([os.path.join(BIN, "tarv-stand-in-game"), "--title", GAME_TITLE,
                             "--geometry", "0", "0", "800", "600"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if not game.stdout.readline().startswith("window "):
        raise SystemExit("the stand-in game did not start")
    try:
        measure(base, env, ms)
    finally:
        game.kill()
        game.wait()


def measure(base, env, ms):
    err_files = {}
    procs = {}
    commands = {
        "overlay": ["tarv-overlay-poc", "--overlay", "--auto-close-ms", ms, "--game-window", ""],
        "bare window": ["bench-bare-window", "--like-overlay", "--idle-ms", ms],
        "shown": ["tarv-overlay-poc", "--overlay", "--auto-close-ms", ms, "--game-window", GAME_TITLE],
        "hidden": ["tarv-overlay-poc", "--overlay", "--auto-close-ms", ms, "--game-window", "No Such Game"],
    }
    for name, args in commands.items():
        err_files[name] = tempfile.TemporaryFile()
        procs[name] = subprocess.Popen([os.path.join(BIN, args[0])] + args[1:], env=env,
                                       stdout=subprocess.DEVNULL, stderr=err_files[name])
    t0 = time.monotonic()
    time.sleep(WARMUP)
    first = {n: (time.monotonic(), cpu_seconds(p.pid), per_thread(p.pid))
             for n, p in procs.items()}
    feed_before = get(base, "/control/log").count("/api/overlay/me")
    threads = {n: thread_names(p.pid) for n, p in procs.items()}
    # Sample shortly before the earliest planned exit so both are still alive.
    time.sleep(max(0.0, SECONDS - 1.0 - (time.monotonic() - t0)))
    last = {n: (time.monotonic(), cpu_seconds(p.pid), per_thread(p.pid))
            for n, p in procs.items()}
    feed_after = get(base, "/control/log").count("/api/overlay/me")

    results = {}
    for name, proc in procs.items():
        _, status, usage = os.wait4(proc.pid, 0)
        code = os.waitstatus_to_exitcode(status)
        err_files[name].seek(0)
        stderr = err_files[name].read().decode(errors="replace").strip()
        if code != 0:
            raise SystemExit(f"{name} failed with status {code}: {stderr}")
        (ta, ca, pa), (tb, cb, pb) = first[name], last[name]
        # Threads that ended inside the window would take their counts with
        # them; the warm-up should outlast start-up so none do.
        ended = sorted(set(pa) - set(pb))
        sb = sum(n for n, _ in pb.values())
        sa = sum(pa.get(k, (0, 0))[0] for k in pb)
        span = tb - ta
        whole = time.monotonic() - t0
        results[name] = {
            "span": span,
            "cpu_per_min": (cb - ca) / span * 60.0,
            "wakeups_per_s": (sb - sa) / span,
            "run_cpu_per_min": (usage.ru_utime + usage.ru_stime) / whole * 60.0,
            "run_wakeups_per_s": (usage.ru_nvcsw + usage.ru_nivcsw) / whole,
            "rss_mib": usage.ru_maxrss / 1024.0,
            "threads": threads[name],
            "per_thread": {k: ((n - pa.get(k, (0, 0))[0]) / span, (c - pa.get(k, (0, 0))[1]) / span * 60.0)
                           for k, (n, c) in pb.items()},
            "ended": ended,
            "stderr": stderr,
        }

    print(f"idle run {SECONDS:.0f} s, steady window after {WARMUP:.0f} s warm-up; all threads counted")
    print(f"{'':12s} {'CPU s/min':>10s} {'wake-ups/s':>11s} {'(whole run: CPU s/min':>22s} {'wake-ups/s)':>11s} "
          f"{'peak RSS MiB':>13s}")
    for name, r in results.items():
        print(f"{name:12s} {r['cpu_per_min']:10.2f} {r['wakeups_per_s']:11.1f} {r['run_cpu_per_min']:22.2f} "
              f"{r['run_wakeups_per_s']:11.1f} {r['rss_mib']:13.1f}")
    # Three overlays poll the same service; each keeps polling while hidden.
    overlays = sum(1 for args in commands.values() if args[0] == "tarv-overlay-poc")
    polls = (feed_after - feed_before) / results["overlay"]["span"] / overlays
    print(f"feed requests seen by the service in the steady window: {polls:.2f}/s per overlay "
          f"(worker's schedule {FEED_POLLS_PER_S}/s)")
    for name, r in results.items():
        print(f"{name} threads ({len(r['threads'])}), wake-ups/s and CPU s/min each:")
        for k, (w, c) in sorted(r["per_thread"].items(), key=lambda kv: -kv[1][1]):
            print(f"    {k:28s} {w:7.1f} {c:7.2f}")
        if r["ended"]:
            print(f"    ended inside the window (not counted; lengthen the warm-up): {', '.join(r['ended'])}")

    o, b = results["overlay"], results["bare window"]
    cpu_ratio = o["cpu_per_min"] / b["cpu_per_min"] if b["cpu_per_min"] > 0 else float("inf")
    extra = o["wakeups_per_s"] - b["wakeups_per_s"]
    limit = EXTRA_WAKEUPS_TARGET + FEED_POLLS_PER_S
    print()
    print(f"{'overlay CPU / bare window CPU':40s} {cpu_ratio:6.2f}x  (target {CPU_TARGET:.2f}x)  "
          f"{'ok' if cpu_ratio <= CPU_TARGET else 'OVER'}")
    print(f"{'overlay wake-ups beyond bare window':40s} {extra:6.1f}/s (target {limit:.1f}/s)  "
          f"{'ok' if extra <= limit else 'OVER'}")
    # For reference only: a window repainting every 250 ms wakes at least 4 times a second for its
    # timer alone, so the target is counted beyond the bare window's.
    print(f"{'overlay wake-ups, absolute':40s} {o['wakeups_per_s']:6.1f}/s")
    shown, hidden = results["shown"], results["hidden"]
    share = hidden["cpu_per_min"] / shown["cpu_per_min"] if shown["cpu_per_min"] > 0 else float("inf")
    print(f"{'following a game: CPU s/min shown':40s} {shown['cpu_per_min']:6.2f}")
    print(f"{'following a game: CPU s/min hidden':40s} {hidden['cpu_per_min']:6.2f}  "
          f"({share:.2f} of shown, target at most {HIDDEN_TARGET:.2f})  {'ok' if share <= HIDDEN_TARGET else 'OVER'}")
    print(f"{'following a game: wake-ups/s hidden':40s} {hidden['wakeups_per_s']:6.1f}/s")
    if o["stderr"]:
        print(f"\noverlay stderr (last lines):\n" + "\n".join(o["stderr"].splitlines()[-5:]))


main()
