#!/usr/bin/env python3
"""The shader file loader in a fresh process, against the keep-floor, on three file shapes.

Usage: bench/fresh_process.py BIN_DIR [ROUNDS]   (BIN_DIR holds load_once and keep_floor)

Takes the shipped shader file from BIN_DIR (the build copies it there) and writes three files
to a temporary directory (removed afterwards): one block of 2,000,000 lines, 100,000 blocks
of 10 lines and 10,000 blocks of 100 lines, of lines of 40 bytes on average. Then, for
ROUNDS rounds (default 21), starts keep_floor and load_once once each on every file, one
after the other. Each program prints how long its own work took, from
opening the file to holding it in memory (the keep-floor) or to holding the records (the
loader); the time of the whole process, start and exit included, is taken from outside.

The ratios are taken round by round, loader over keep-floor on the same file (for the
last line, the loader's time per byte on 100,000 blocks over that on 10,000 blocks), and
their median is printed: a busy machine slows both programs of a round alike.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

# Eight lines of 320 bytes together: 40 bytes a line on average.
LINES = [
    "layout(location = 0) in vec2 vertexPosition;\n",
    "    gl_Position = projection * view * vec4(vertexPosition, 0.0, 1.0);\n",
    "\n",
    "    theColor = vertColor * scale + offset * (1.0 - scale);\n",
    "// the colour is kept as given, so that each dot shows its own colour\n",
    "    {\n",
    "}\n",
    "\tfragColor = vec4(theColor, 1.0) * light + vec4(0.1, 0.1, 0.1, 0);\n",
]

SHAPES = [("1 block of 2,000,000 lines", 1, 2000000),
          ("100,000 blocks of 10 lines", 100000, 10),
          ("10,000 blocks of 100 lines", 10000, 100)]


def write_shape(path, blocks, lines_per_block):
    next_line = 0
    with open(path, "w") as out:
        for b in range(blocks):
            chunk = ["#beginglsl vertexshader block%d\n" % b]
            for _ in range(lines_per_block):
                chunk.append(LINES[next_line])
                next_line = (next_line + 1) % len(LINES)
            chunk.append("#endglsl\n")
            out.write("".join(chunk))
    return os.path.getsize(path)


def run(program, path):
    start = time.perf_counter()
    done = subprocess.run([program, path], capture_output=True, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s %s failed: %s" % (program, path, done.stderr.strip()))
    return int(done.stdout) / 1e6, wall


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[2])
    floor = os.path.join(sys.argv[1], "keep_floor")
    loader = os.path.join(sys.argv[1], "load_once")
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 21
    shipped = os.path.join(sys.argv[1], "Stitchline.glsl")
    with tempfile.TemporaryDirectory(prefix="stitchline-bench-") as folder:
        files = [("the shipped file", shipped, os.path.getsize(shipped))]
        for i, (name, blocks, lines) in enumerate(SHAPES):
            path = os.path.join(folder, "shape%d.glsl" % i)
            files.append((name, path, write_shape(path, blocks, lines)))
        times = {}
        for _ in range(rounds):
            for name, path, _ in files:
                for program in (floor, loader):
                    times.setdefault((program, name), []).append(run(program, path))

    def ratio(a, b, column):
        return statistics.median(x[column] / y[column] for x, y in zip(a, b))

    print("%d rounds, medians; ratios are loader / keep-floor, taken round by round" % rounds)
    name, _, size = files[0]
    f, l = times[(floor, name)], times[(loader, name)]
    print("%-27s %5d B: keep-floor %6.0f us, loader %6.0f us, ratio %.2f"
          " | whole process: %6.2f / %6.2f ms, ratio %.2f" % (
              name, size,
              statistics.median(x[0] for x in f) * 1e6,
              statistics.median(x[0] for x in l) * 1e6, ratio(l, f, 0),
              statistics.median(x[1] for x in f) * 1e3,
              statistics.median(x[1] for x in l) * 1e3, ratio(l, f, 1)))
    for name, _, size in files[1:]:
        f, l = times[(floor, name)], times[(loader, name)]
        print("%-27s %5.1f MB: keep-floor %6.1f ms, loader %6.1f ms, ratio %.2f"
              " | whole process: %6.1f / %6.1f ms, ratio %.2f" % (
                  name, size / 1e6,
                  statistics.median(x[0] for x in f) * 1e3,
                  statistics.median(x[0] for x in l) * 1e3, ratio(l, f, 0),
                  statistics.median(x[1] for x in f) * 1e3,
                  statistics.median(x[1] for x in l) * 1e3, ratio(l, f, 1)))
    many, fewer = files[2], files[3]
    for column, what in ((0, "loader"), (1, "whole process")):
        per_byte = statistics.median(
            (m[column] / many[2]) / (n[column] / fewer[2])
            for m, n in zip(times[(loader, many[0])], times[(loader, fewer[0])]))
        print("per byte, %s: 100,000 blocks / 10,000 blocks %.2f" % (what, per_byte))


if __name__ == "__main__":
    main()
