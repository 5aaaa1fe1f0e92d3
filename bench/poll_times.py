#!/usr/bin/env python3
"""Follows a test-server record file while kelvo waits and reports, per status handle, how far its polls
drifted from a fixed 500 ms grid started at its first poll."""
import json
import sys
import time

path, seconds = sys.argv[1], float(sys.argv[2])
times = {}
end = time.monotonic() + seconds
pos = 0
buf = ""
while time.monotonic() < end:
    with open(path) as f:
        f.seek(pos)
        chunk = f.read()
        pos = f.tell()
    now = time.monotonic()
    buf += chunk
    *lines, buf = buf.split("\n")
    for line in lines:
        path_ = json.loads(line)["path"]
        if path_.startswith("/__api__/sync/list/"):
            times.setdefault(path_, []).append(now)
    time.sleep(0.005)
worst, counts = 0.0, []
for t in times.values():
    counts.append(len(t))
    for k, tk in enumerate(t):
        worst = max(worst, abs(tk - t[0] - 0.5 * k))
print(f"{len(times)} handles, {min(counts)} to {max(counts)} polls each, "
      f"largest drift from the 500 ms grid {worst * 1000:.0f} ms")
