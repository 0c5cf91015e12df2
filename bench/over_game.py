"""The game's frames per second alone, under the overlay (mock data, views
shown, click-through), and alone again, one phase after the other in one run.
Prints the median and the range of the per-second counts of each phase."""

import statistics
import subprocess
import sys
import threading
import time

BIN, SECONDS, DESKTOP = sys.argv[1], float(sys.argv[2]), sys.argv[3]
SETTLE = 3.0

game = subprocess.Popen([f"{BIN}/bench-game-fps"], stdout=subprocess.PIPE, text=True)
counts = []  # (time, frames in the second before it)
lock = threading.Lock()


def read():
    for line in game.stdout:
        if line.startswith("fps "):
            with lock:
                counts.append((time.monotonic(), int(line.split()[1])))


threading.Thread(target=read, daemon=True).start()


def phase():
    start = time.monotonic() + SETTLE
    time.sleep(SETTLE + SECONDS)
    end = time.monotonic()
    with lock:
        return [n for t, n in counts if start <= t <= end]


try:
    alone = phase()
    overlay = subprocess.Popen([f"{BIN}/tarv-overlay-poc", "--overlay", "--mock",
                                "--game-window", "frame-rate game"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    under = phase()
    overlay.terminate()
    overlay.wait(10)
    again = phase()
finally:
    game.terminate()

print(f"desktop {DESKTOP}, {SECONDS:.0f} s per phase, software rendering (llvmpipe), "
      f"game putting a full-screen picture per frame")
for name, values in (("game alone", alone), ("under the overlay", under), ("alone again", again)):
    if not values:
        print(f"{name:18} no frames counted")
        continue
    print(f"{name:18} median {statistics.median(values):6.1f} fps  (min {min(values)}, max {max(values)}, "
          f"{len(values)} s)")
