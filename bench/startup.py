"""Runs the overlay and its floors a few times and prints medians and ratios.

Floors: a bare GLFW + ImGui window's first frame and peak RSS; the fastest
of the PNG decoders and of the bare inflate + RGB to RGBA (deflate-floor) on
the map's source; one glTexImage2D of the 8192 x 8192 RGBA8 map. The map's floor is the fastest route from a PNG to the screen:
bare first frame + decode + upload. Ratios, each with its target:
map visible / that floor (1.4), first frame / bare window (1.3), peak RSS /
(bare window + 128 MiB) (1.0). The map's GPU texture size is read from the
baked texture file beside the build.

The program carries the map packed with zstd; tarv-overlay-poc-unpacked is the
same program carrying it as it is (before packing), run alternately with it in
the same rounds: map visible packed / unpacked (target 1.0: not later).
"""

import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
TEXTURE_FILE = os.path.join(BIN, "..", "overlay", "assets", "gateway-map.tvmp")
DECODERS = ("spng-stream", "spng-whole", "libpng", "stb", "deflate-floor")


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


def texture_size():
    """The GPU size of the map's texture and how it is stored."""
    try:
        with open(TEXTURE_FILE, "rb") as f:
            head = f.read(20)
            magic, _version, width, height, levels = struct.unpack("<4s4I", head)
            sizes = struct.unpack(f"<{levels}I", f.read(4 * levels))
        if magic == b"TVMP":
            return sum(sizes) / 2**20, f"BC1 {width} x {height}, {levels} levels"
    except (OSError, struct.error):
        pass
    # Trees from before the baked texture upload the RGBA8 picture, one level.
    return 8192 * 8192 * 4 / 2**20, "RGBA8 8192 x 8192, 1 level"


def measure():
    bare, bare_rss, decode, upload = [], [], [], []
    first, mapped, rss = [], [], []
    unpacked_first, unpacked_mapped, unpacked_rss = [], [], []
    for _ in range(RUNS):
        stamps, _, peak = run(["bench-bare-window"])
        bare.append(stamps["first-frame"])
        bare_rss.append(peak)
        fastest = None
        for mode in DECODERS:
            _, out, _ = run(["bench-decode", mode])
            seconds = float(out.split()[2])
            fastest = seconds if fastest is None else min(fastest, seconds)
        decode.append(fastest)
        _, out, _ = run(["bench-upload", "full"])
        upload.append(float(out.split()[2]))
        for program, f, m, r in (("tarv-overlay-poc", first, mapped, rss),
                                 ("tarv-overlay-poc-unpacked", unpacked_first, unpacked_mapped, unpacked_rss)):
            stamps, _, peak = run([program, "--windowed", "--mock", "--auto-close-ms", "6000"],
                                  {"OVERLAY_TRACE_STARTUP": "1"})
            f.append(stamps["first-frame"])
            m.append(stamps["map-uploaded"])
            r.append(peak)
    return {
        "bare first frame s": median(bare),
        "bare peak RSS MiB": median(bare_rss),
        "fastest decode s": median(decode),
        "upload floor s": median(upload),
        "overlay first frame s": median(first),
        "overlay map uploaded s": median(mapped),
        "overlay peak RSS MiB": median(rss),
        "unpacked first frame s": median(unpacked_first),
        "unpacked map uploaded s": median(unpacked_mapped),
        "unpacked peak RSS MiB": median(unpacked_rss),
    }


def main():
    print(f"runs: {RUNS}; load average before: {os.getloadavg()[0]:.2f}")
    for mode in DECODERS:
        _, out, peak = run(["bench-decode", mode])
        print(f"decoder {mode:12s} {float(out.split()[2]):6.3f} s  peak RSS {peak:7.1f} MiB")
    m = measure()
    for key, value in m.items():
        print(f"{key:28s} {value:8.3f}")
    mib, kind = texture_size()
    print(f"{'map texture MiB':28s} {mib:8.1f}  ({kind}; target at most 64)")
    floor = m["bare first frame s"] + m["fastest decode s"] + m["upload floor s"]
    ratios = [
        ("map visible / PNG floor", m["overlay map uploaded s"] / floor, 1.4),
        ("first frame / bare window", m["overlay first frame s"] / m["bare first frame s"], 1.3),
        ("peak RSS / (bare + 128 MiB)", m["overlay peak RSS MiB"] / (m["bare peak RSS MiB"] + 128.0), 1.0),
        ("map visible packed / unpacked", m["overlay map uploaded s"] / m["unpacked map uploaded s"], 1.0),
    ]
    print(f"{'PNG floor s':28s} {floor:8.3f}  (bare first frame + fastest decode + one upload)")
    print(f"{'peak RSS over bare MiB':28s} {m['overlay peak RSS MiB'] - m['bare peak RSS MiB']:8.1f}")
    print()
    for name, ratio, target in ratios:
        verdict = "ok" if ratio <= target else "OVER"
        print(f"{name:34s} {ratio:5.2f}x  (target {target:.2f}x)  {verdict}")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


main()
