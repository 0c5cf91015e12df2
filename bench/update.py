"""The launcher's full update of a 150 MiB artifact from the local release host
against the same work done by standard tools, in the same run.

Launcher: tarv-launcher --manifest http://localhost:PORT/... --no-launch into a
fresh install folder (manifest, download, size and SHA-256 check, staged write
with fsync, renames, version record).
Floor: curl -o of the artifact, openssl dgst -sha256 of the file, cp of it to
the executable's name, and sync of that copy.

Then SHA-256 alone: the launcher's sha256_hex over the bytes in memory against
openssl speed -evp sha256 (1 MiB blocks), both in user CPU time (the machine is
shared: wall time would count other people's work), with openssl speed's wall
time and openssl dgst of the cached file for reference.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SIZE = 157_286_400  # the launcher's artifact limit, 150 MiB
MIB = 1024 * 1024


def timed(args, **kwargs):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def openssl_speed(*extra):
    out = subprocess.run(["openssl", "speed", *extra, "-evp", "sha256", "-bytes", str(MIB), "-seconds", "3"],
                         check=True, capture_output=True, text=True).stdout
    # The last line: "sha256   <thousands of bytes per second>k".
    return float(out.strip().splitlines()[-1].split()[-1].rstrip("k")) * 1000 / MIB


def main():
    work = tempfile.mkdtemp(prefix="tarv-bench-update-")
    service = None
    try:
        artifact = os.path.join(work, "artifact.bin")
        with open(artifact, "wb") as out:
            for _ in range(SIZE // MIB):
                out.write(os.urandom(MIB))
        service = subprocess.Popen(
            [os.path.join(BIN, "tarv-devservice"), "--port", "0", "--release-file", artifact,
             "--release-version", "2.0.0"],
            stdout=subprocess.PIPE, text=True)
        line = service.stdout.readline().strip()
        if not line.startswith("listening on 127.0.0.1:"):
            raise SystemExit(f"tarv-devservice did not start: {line!r}")
        origin = f"http://localhost:{line.rsplit(':', 1)[1]}"
        manifest = f"{origin}/api/overlay/releases/stable.json"
        artifact_url = f"{origin}/api/overlay/releases/files/tarv-overlay-2.0.0"
        expected = subprocess.run(["openssl", "dgst", "-sha256", "-r", artifact], check=True,
                                  capture_output=True, text=True).stdout.split()[0]

        install = os.path.join(work, "install")
        floor_dir = os.path.join(work, "floor")
        env = dict(os.environ, LOCALAPPDATA=os.path.join(work, "local"))
        launcher, floor = [], []
        for run in range(RUNS):
            # Alternate the order so neither side always finds a warmer cache.
            for side in (("launcher", "floor") if run % 2 == 0 else ("floor", "launcher")):
                subprocess.run(["sync"], check=True)
                if side == "launcher":
                    fresh(install)
                    launcher.append(timed([os.path.join(BIN, "tarv-launcher"), "--manifest", manifest,
                                           "--install-dir", install, "--no-launch"], env=env))
                    exe = os.path.join(install, "tarv-overlay-poc")
                    if os.path.getsize(exe) != SIZE:
                        raise SystemExit("the launcher did not install the artifact")
                else:
                    fresh(floor_dir)
                    downloaded = os.path.join(floor_dir, "download")
                    copy = os.path.join(floor_dir, "tarv-overlay-poc")
                    start = time.perf_counter()
                    subprocess.run(["curl", "-s", "-f", "-o", downloaded, artifact_url], check=True)
                    digest = subprocess.run(["openssl", "dgst", "-sha256", "-r", downloaded], check=True,
                                            capture_output=True, text=True).stdout.split()[0]
                    subprocess.run(["cp", downloaded, copy], check=True)
                    subprocess.run(["sync", copy], check=True)
                    floor.append(time.perf_counter() - start)
                    if digest != expected:
                        raise SystemExit("curl fetched other bytes")

        l, f = statistics.median(launcher), statistics.median(floor)
        print(f"update of {SIZE} bytes, median of {RUNS}:")
        print(f"  launcher                       {l:7.3f} s   (runs: {' '.join(f'{x:.3f}' for x in launcher)})")
        print(f"  curl + dgst + cp + sync        {f:7.3f} s   (runs: {' '.join(f'{x:.3f}' for x in floor)})")
        print(f"  ratio {l / f:.2f} (target <= 1.30): {'ok' if l / f <= 1.3 else 'SLOWER'}")

        out = subprocess.run([os.path.join(BIN, "bench-launcher-sha256"), artifact, str(max(RUNS, 3))], check=True,
                             capture_output=True, text=True).stdout.split()
        if out[0] != expected:
            raise SystemExit("the launcher's digest differs from openssl's")
        ours = float(out[1])
        theirs = openssl_speed()
        theirs_wall = openssl_speed("-elapsed")
        dgst = min(timed(["openssl", "dgst", "-sha256", artifact]) for _ in range(3))
        print("SHA-256:")
        print(f"  launcher sha256_hex (memory, CPU time)  {ours:8.1f} MiB/s")
        print(f"  openssl speed -evp sha256 (CPU time)    {theirs:8.1f} MiB/s")
        print(f"  openssl speed -evp sha256 (wall time)   {theirs_wall:8.1f} MiB/s")
        print(f"  openssl dgst (cached file, wall time)   {SIZE / MIB / dgst:8.1f} MiB/s")
        print(f"  ratio to openssl speed {ours / theirs:.2f} (target >= 0.90): {'ok' if ours / theirs >= 0.9 else 'SLOWER'}")
    finally:
        if service:
            service.terminate()
            service.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
