#!/usr/bin/env python3
"""Time from a save of Stitchline.glsl to the first frame drawn with the new program.

Starts the program under strace (only the calls named below are stopped for), saves the
shader file in place N times, one save after the program is idle again from the last, and
reads from the trace where each reload's time went:

  wake      the save's close() -> the main thread opens the file: the watcher's settle time
            (shader_watch.h, 20 ms) and the wake of the event loop
  read      open -> close of the file (the loader)
  build     close of the file -> "Reloaded Stitchline.glsl." written (compile, link, swap in)
  draw      that line -> the frame's MIT-SHM put to the X server (llvmpipe's draw, the swap)
  total     the save's close() -> the put

Usage: bench/reload_latency.py [program [shader file [saves]]]   (needs DISPLAY)
MESA_SHADER_CACHE_DISABLE=true in the environment times shaders the driver has not seen.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = "Reloaded Stitchline.glsl."
# ShmPutImage: MIT-SHM's major opcode on Xvfb (130, octal 202), minor 3.
PUT = re.compile(r'^(\d+) +([\d.]+) writev\(\d+, \[\{iov_base="\\202\\3')
# A call that another thread's call interrupts in the trace is split into two lines.
OPEN = re.compile(r'^(\d+) +([\d.]+) openat\(AT_FDCWD, "Stitchline.glsl", (?:[^)]*\) = (\d+)|.*<unfinished)')
RESUMED = re.compile(r'^(\d+) +([\d.]+) <\.\.\. openat resumed>.*\) = (\d+)')
CLOSE = re.compile(r'^(\d+) +([\d.]+) close\((\d+)\)')
WROTE = re.compile(r'^(\d+) +([\d.]+) write\(1, ".*' + re.escape(LINE))


def event_wait(pid):
    """The main thread blocks in GLFW's event poll: three descriptors, no timeout."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 3 and fields[0] == "7" and fields[2] == "0x3"


def wait_for(condition, what, seconds=60.0):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.001)


def program_under(pid, program):
    """The traced program, once strace's child has become it."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        for child in children:
            if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(program):
                return int(child)
    except OSError:
        pass
    return None


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bin/Stitchline")
    shader = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build/bin/Stitchline.glsl")
    saves = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    text = open(shader, "rb").read()
    work = tempfile.mkdtemp(prefix="stitchline-reload-bench-")
    try:
        shutil.copy(shader, os.path.join(work, "Stitchline.glsl"))
        trace = os.path.join(work, "trace")
        out = open(os.path.join(work, "stdout"), "w")
        strace = subprocess.Popen(
            ["strace", "-f", "-ttt", "-qq", "--seccomp-bpf", "-s", "2048", "-o", trace,
             "-e", "trace=openat,close,write,writev", program],
            cwd=work, stdout=out, stderr=subprocess.DEVNULL)
        wait_for(lambda: program_under(strace.pid, program) is not None, "the program to start")
        pid = program_under(strace.pid, program)
        wait_for(lambda: event_wait(pid), "the first frame")
        saved = []
        for n in range(1, saves + 1):
            fd = os.open(os.path.join(work, "Stitchline.glsl"), os.O_WRONLY | os.O_TRUNC)
            os.write(fd, text)
            # Stamped as the close begins: the program may open the file before it returns.
            saved.append(time.time())
            os.close(fd)
            stdout = os.path.join(work, "stdout")
            wait_for(lambda: open(stdout).read().count(LINE + "\n") >= n and event_wait(pid),
                     f"reload {n}")
        os.kill(pid, signal.SIGTERM)
        strace.wait()
        out.close()
        report(parse(trace, pid, saved))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def parse(trace, pid, saved):
    """One row per save: (save, open, close, line written, put), in seconds."""
    events = []
    files = {}
    opening = False
    with open(trace) as f:
        for line in f:
            m = OPEN.match(line)
            if m and int(m.group(1)) == pid:
                if m.group(3):
                    files[m.group(3)] = True
                else:
                    opening = True
                events.append(("open", float(m.group(2))))
                continue
            m = RESUMED.match(line)
            if m and int(m.group(1)) == pid and opening:
                files[m.group(3)] = True
                opening = False
                continue
            m = CLOSE.match(line)
            if m and int(m.group(1)) == pid and files.pop(m.group(3), None):
                events.append(("close", float(m.group(2))))
                continue
            m = WROTE.match(line)
            if m:
                events.append(("line", float(m.group(2))))
                continue
            m = PUT.match(line)
            if m and int(m.group(1)) == pid:
                events.append(("put", float(m.group(2))))
    rows = []
    for i, start in enumerate(saved):
        end = saved[i + 1] if i + 1 < len(saved) else float("inf")
        times = {}
        for kind, t in events:
            if start <= t < end and kind not in times:
                if kind == "put" and "line" not in times:
                    continue
                times[kind] = t
        if len(times) == 4:
            rows.append((start, times["open"], times["close"], times["line"], times["put"]))
        else:
            print(f"save {i + 1}: only {sorted(times)} found", file=sys.stderr)
    return rows


def report(rows):
    if not rows:
        sys.exit("no reload found in the trace")
    parts = {
        "wake": [r[1] - r[0] for r in rows],
        "read": [r[2] - r[1] for r in rows],
        "build": [r[3] - r[2] for r in rows],
        "draw": [r[4] - r[3] for r in rows],
        "total": [r[4] - r[0] for r in rows],
    }
    print(f"{len(rows)} saves; milliseconds")
    print(f"{'':6} {'median':>8} {'worst':>8}")
    for name, values in parts.items():
        print(f"{name:6} {statistics.median(values) * 1e3:8.2f} {max(values) * 1e3:8.2f}")


if __name__ == "__main__":
    main()
