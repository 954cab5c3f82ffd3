#!/usr/bin/env python3
"""Open-to-close time of every generated file, per reader, from `strace -f -ttt` output.

The benchmark program itself is the loader; its `wc -l` children are the yardstick.
Prints the median and the fastest time of each file for each, and their ratio.
"""
import re
import statistics
import sys
from collections import defaultdict

OPEN = re.compile(r'^(\d+) +([\d.]+) openat\(AT_FDCWD, "(/proc/self/fd/\d+)", [^)]*\) = (\d+)')
CLOSE = re.compile(r'^(\d+) +([\d.]+) close\((\d+)\)')


def main(path):
    first_pid = None
    pending = {}
    times = defaultdict(list)
    with open(path) as trace:
        for line in trace:
            if first_pid is None and re.match(r'^\d+ ', line):
                first_pid = line.split()[0]
            m = OPEN.match(line)
            if m:
                pid, t, name, fd = m.groups()
                pending[(pid, fd)] = (float(t), name)
                continue
            m = CLOSE.match(line)
            if m:
                pid, t, fd = m.groups()
                opened = pending.pop((pid, fd), None)
                if opened:
                    reader = "load" if pid == first_pid else "wc -l"
                    times[(opened[1], reader)].append(float(t) - opened[0])
    for name in sorted({n for n, _ in times}, key=lambda n: int(n.rsplit("/", 1)[1])):
        load = times.get((name, "load"), [])
        wc = times.get((name, "wc -l"), [])
        if not load or not wc:
            continue
        ml, mw = statistics.median(load), statistics.median(wc)
        print(f"{name}: load median {ml * 1e3:.2f} ms (min {min(load) * 1e3:.2f}, n={len(load)}), "
              f"wc -l median {mw * 1e3:.2f} ms (min {min(wc) * 1e3:.2f}, n={len(wc)}), "
              f"ratio {ml / mw:.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
