"""Runs the overlay and its floors a few times and prints medians and ratios.

Floors: a bare GLFW + ImGui window's first frame; the map decoder alone; one
glTexImage2D of the 8192 x 8192 RGBA8 map; and for memory a hidden context
holding that texture (uploaded in stripes, so no source copy is counted).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3


def run(args, extra_env=None):
    """Runs a program; returns (stamps relative to spawn in s, stdout, peak RSS in MiB)."""
    env = dict(os.environ)
    env.update(extra_env or {})
    with tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as out:
        t0 = time.time_ns()
        proc = subprocess.Popen([os.path.join(BIN, args[0])] + args[1:], stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        out.seek(0)
        stderr = err.read().decode(errors="replace")
        stdout = out.read().decode(errors="replace")
    if proc.returncode != 0:
        raise SystemExit(f"{args[0]} failed with status {proc.returncode}: {stderr.strip()}")
    stamps = {}
    for line in stderr.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "stamp":
            stamps[parts[1]] = (int(parts[2]) - t0) / 1e9
    return stamps, stdout, usage.ru_maxrss / 1024.0


def median(samples):
    return statistics.median(samples)


def measure():
    bare, decode, upload, upload_rss = [], [], [], []
    first, mapped, rss = [], [], []
    for _ in range(RUNS):
        stamps, _, _ = run(["bench-bare-window"])
        bare.append(stamps["first-frame"])
        _, out, _ = run(["bench-decode", "spng-stream"])
        decode.append(float(out.split()[2]))
        _, out, _ = run(["bench-upload", "full"])
        upload.append(float(out.split()[2]))
        _, _, peak = run(["bench-upload", "striped"])
        upload_rss.append(peak)
        stamps, _, peak = run(["tarv-overlay-poc", "--windowed", "--mock", "--auto-close-ms", "6000"],
                              {"OVERLAY_TRACE_STARTUP": "1"})
        first.append(stamps["first-frame"])
        mapped.append(stamps["map-uploaded"])
        rss.append(peak)
    return {
        "bare first frame s": median(bare),
        "decode floor s": median(decode),
        "upload floor s": median(upload),
        "context+texture RSS MiB": median(upload_rss),
        "overlay first frame s": median(first),
        "overlay map uploaded s": median(mapped),
        "overlay peak RSS MiB": median(rss),
    }


def main():
    for mode in ("spng-stream", "spng-whole", "libpng", "stb"):
        _, out, peak = run(["bench-decode", mode])
        print(f"decoder {mode:12s} {float(out.split()[2]):6.3f} s  peak RSS {peak:7.1f} MiB")
    m = measure()
    for key, value in m.items():
        print(f"{key:28s} {value:8.3f}")
    ratios = [
        ("first frame / bare window", m["overlay first frame s"] / m["bare first frame s"], 1.5),
        ("map uploaded / (decode + upload)",
         m["overlay map uploaded s"] / (m["decode floor s"] + m["upload floor s"]), 1.4),
        ("peak RSS / (context + texture)", m["overlay peak RSS MiB"] / m["context+texture RSS MiB"], 1.15),
    ]
    print()
    for name, ratio, target in ratios:
        verdict = "ok" if ratio <= target else "OVER"
        print(f"{name:34s} {ratio:5.2f}x  (target {target:.2f}x)  {verdict}")


main()
