"""The launcher's full update of a 150 MiB artifact from the local release host
against the same work done by standard tools, in the same run.

Launcher: tarv-launcher --manifest http://localhost:PORT/... --no-launch into a
fresh install folder (manifest, download, size and SHA-256 check, staged write
with fsync, renames, version record).
Floor: curl -o of the artifact, openssl dgst -sha256 of the file, cp of it to
the executable's name, and sync of that copy.

Then the routes (same run): the real overlay executable of this build as the
release, made into a compressed download (zstd -19 --long=27) and a patch
(zstd -19 --long=27 --patch-from) and served from a release folder by the
stand-in host; bytes of each as a share of the executable, the time of a
patched, a compressed and a full update of the same build, and the
launcher's peak RSS for each. The release is OVERLAY_BENCH_RELEASE when set
(any build, a Windows one too: the launcher only moves bytes), and the base of
the patch is OVERLAY_BENCH_BASE when set (an earlier build); otherwise a stand-in: the same executable with
three 64-byte runs in its middle changed (a small change), and the
executable itself (two builds of the same code, byte for byte the same).

OVERLAY_BENCH_ONLY=routes runs the routes part alone. OVERLAY_BENCH_LINK_MBIT=N
serves each update's download (patch, compressed or full) at about N Mbit/s
(the host's drip: a piece every 10 ms), as over a player's link; without it
the local host serves at memory speed and the download costs nothing.

Then the launcher's peak RSS when the host refuses the artifact with a 404 of
a 150 MiB page, against a full update's.

Then SHA-256 alone: the launcher's sha256_hex over the bytes in memory against
openssl speed -evp sha256 (1 MiB blocks), both in user CPU time (the machine is
shared: wall time would count other people's work), with openssl speed's wall
time and openssl dgst of the cached file for reference.
"""

import datetime
import json
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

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


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run_measured(args, env):
    """Wall time and peak RSS (KiB) of one process.

    Through GNU time: a child's peak RSS starts from its parent's at the fork
    and survives exec, so a program started by this script (which holds
    executables in memory) would be charged with this script's RSS.
    """
    with tempfile.NamedTemporaryFile(mode="r") as rss:
        start = time.perf_counter()
        child = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + args, env=env,
                               stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if child.returncode != 0:
            raise SystemExit(f"{args[0]} ended with status {child.returncode}")
        return elapsed, int(rss.read().split()[-1])


def routes(work, runs):
    exe = os.environ.get("OVERLAY_BENCH_RELEASE") or os.path.join(BIN, "tarv-overlay-poc")
    releases = os.path.join(work, "releases")
    os.makedirs(os.path.join(releases, "2.0.0", "patches"))
    new = os.path.join(releases, "2.0.0", "tarv-overlay-poc")
    shutil.copyfile(exe, new)
    size = os.path.getsize(new)
    bases = {}
    if os.environ.get("OVERLAY_BENCH_BASE"):
        bases["earlier build (OVERLAY_BENCH_BASE)"] = os.environ["OVERLAY_BENCH_BASE"]
    else:
        changed = os.path.join(work, "changed-base")
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        for at in (size // 3, size // 2, 2 * size // 3):
            data[at:at + 64] = bytes((b ^ 0x5A) for b in data[at:at + 64])
        with open(changed, "wb") as f:
            f.write(data)
        bases["small change (stand-in: 3 x 64 bytes changed)"] = changed
        bases["same build"] = exe
    zst = new + ".zst"
    subprocess.run(["zstd", "-q", "-19", "--long=27", new, "-o", zst], check=True)
    patches = []
    for i, (name, base) in enumerate(bases.items()):
        patch = os.path.join(releases, "2.0.0", "patches", f"from-{i}.zst")
        start = time.perf_counter()
        subprocess.run(["zstd", "-q", "-19", "--long=27", f"--patch-from={base}", new, "-o", patch], check=True)
        made = time.perf_counter() - start
        patches.append((name, base, patch, made))
    entry = lambda path: {"url": os.path.relpath(path, releases), "size": os.path.getsize(path), "sha256": sha256(path)}
    manifest = {"schema": 1, "version": "2.0.0", "platform": "linux-x86_64", "channel": "stable",
                "expires": (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=7)).strftime("%Y-%m-%dT%H:%M:%SZ"), "artifact_url": "2.0.0/tarv-overlay-poc", "size": size,
                "sha256": sha256(new)}
    with open(os.path.join(releases, "full.json"), "w") as f:
        json.dump(manifest, f)
    manifest["compressed"] = dict(format="zstd", **entry(zst))
    manifest["patches"] = [dict(format="zstd-patch", base_sha256=sha256(base), **entry(patch))
                           for _, base, patch, _ in patches]
    with open(os.path.join(releases, "stable.json"), "w") as f:
        json.dump(manifest, f)

    service = subprocess.Popen([os.path.join(BIN, "tarv-devservice"), "--port", "0", "--release-dir", releases],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = service.stdout.readline().strip()
        host = f"http://localhost:{line.rsplit(':', 1)[1]}"
        origin = f"{host}/api/overlay/releases"
        link_mbit = float(os.environ.get("OVERLAY_BENCH_LINK_MBIT", "0"))
        local = os.path.join(work, "local-routes")
        env = dict(os.environ, LOCALAPPDATA=local)
        log = os.path.join(local, "Korvex", "Overlay", "updater.log")
        install = os.path.join(work, "install-routes")
        other = os.path.join(work, "other-build")
        with open(other, "wb") as f:
            f.write(b"an overlay build no patch is for\n")

        def slow_link(route):
            if link_mbit <= 0:
                return
            piece = max(1, int(link_mbit * 1e6 / 8 / 100))
            query = f"route={route}&mode=drip&ms=10&bytes={piece}&times=1"
            urllib.request.urlopen(urllib.request.Request(f"{host}/control/release-fault?{query}", method="POST"),
                                   timeout=10).read()

        def update(manifest_name, base, route):
            fresh(install)
            shutil.copyfile(base, os.path.join(install, "tarv-overlay-poc"))
            with open(os.path.join(install, "version.json"), "w") as f:
                f.write('{"version": "1.0.0"}')
            if os.path.exists(log):
                os.remove(log)
            subprocess.run(["sync"], check=True)
            slow_link(route)
            took, rss = run_measured([os.path.join(BIN, "tarv-launcher"), "--manifest", f"{origin}/{manifest_name}",
                                      "--install-dir", install, "--no-launch"], env)
            if sha256(os.path.join(install, "tarv-overlay-poc")) != manifest["sha256"]:
                raise SystemExit("the launcher did not install the release")
            with open(log) as f:
                last = f.read().splitlines()[-1].split(" ", 1)[1]
            return took, rss, last

        kinds = [(f"patch, {name}", "stable.json", base, "patch") for name, base, _, _ in patches]
        kinds += [("compressed", "stable.json", other, "compressed"), ("full", "full.json", other, "artifact")]
        results = {k: [] for k, _, _, _ in kinds}
        lines = {}
        for run in range(runs):
            for kind, name, base, route in (kinds if run % 2 == 0 else list(reversed(kinds))):
                took, rss, last = update(name, base, route)
                results[kind].append((took, rss))
                lines[kind] = last
    finally:
        service.terminate()
        service.wait()

    print(f"routes: the overlay executable of this build, {size} bytes")
    print(f"  compressed download  {os.path.getsize(zst):>10} bytes  {100 * os.path.getsize(zst) / size:6.2f} % "
          "(goal <= 45 %)")
    for name, _, patch, made in patches:
        print(f"  patch, {name:<46} {os.path.getsize(patch):>10} bytes  {100 * os.path.getsize(patch) / size:6.3f} %"
              f"  (made in {made:.1f} s)")
    full = statistics.median(t for t, _ in results["full"])
    link = f"a link of about {link_mbit:g} Mbit/s" if link_mbit > 0 else "a local host"
    print(f"update end to end, median of {runs} (launcher over {link}, sync before each):")
    for kind, _, _, _ in kinds:
        took = statistics.median(t for t, _ in results[kind])
        rss = max(r for _, r in results[kind])
        print(f"  {kind:<56} {took:7.3f} s  {took / full:5.2f}x full  peak RSS {rss / 1024:7.1f} MiB"
              f"   log: {lines[kind]}")


def main():
    work = tempfile.mkdtemp(prefix="tarv-bench-update-")
    service = None
    try:
        if os.environ.get("OVERLAY_BENCH_ONLY") == "routes":
            routes(work, RUNS)
            return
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

        # A host that refuses the artifact with a page as large as the
        # artifact limit: the launcher's peak RSS against a full update's.
        fresh(install)
        _, full_rss = run_measured([os.path.join(BIN, "tarv-launcher"), "--manifest", manifest, "--install-dir",
                                    install, "--no-launch"], env)
        urllib.request.urlopen(urllib.request.Request(
            f"{origin}/control/release-fault?route=artifact&mode=status&status=404&bytes={150 * MIB}", data=b"",
            method="POST")).read()
        fresh(install)
        _, refused_rss = run_measured([os.path.join(BIN, "tarv-launcher"), "--manifest", manifest, "--install-dir",
                                       install, "--no-launch"], env)
        urllib.request.urlopen(urllib.request.Request(
            f"{origin}/control/release-fault?route=artifact&mode=none", data=b"", method="POST")).read()

        routes(work, RUNS)

        print(f"peak RSS: full update of {SIZE} bytes {full_rss / 1024:.1f} MiB, "
              f"404 with a 150 MiB page {refused_rss / 1024:.1f} MiB")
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
