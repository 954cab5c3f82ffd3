#!/usr/bin/env python3
"""The Windows build under Wine, idle: which of its threads wake, and how long closing takes.

Usage: python3 bench/wine_idle.py [--runs N] [--seconds S] [--trace] [WINDOWS_BUILD_DIR]

Starts Stitchline.exe (WINDOWS_BUILD_DIR/bin, build-windows/ by default) under Wine, in a Wine
prefix of its own, on a private Xvfb, in a folder holding a copy of the shipped Stitchline.glsl,
and reads every thread of its process from /proc (CPU ticks, utime + stime, and context
switches) over S seconds (5 by default) of doing nothing, in three cases:

  pointer outside   the pointer away from the window, after the program has settled
  pointer over      the pointer resting on the window
  after a reload    the file saved once (same text, new write time) and reloaded, the
                    pointer away again

and then the time from an Escape press to the end of the process, after that reload and in a
second program that was never saved to. Each run does this twice: on the bare Xvfb, which has
no window manager, and with the window's WM_STATE set to Normal as a window manager sets it
when it takes a window on (which is all Wine waits for). The prefix's other Wine processes
(wineserver, explorer.exe, the services) are counted beside each case.

Threads are told apart by name: the main thread (the process's first), shader-watch and
shader-build are the program's; wine_* are Wine's (its XInput and device-notification
threads); llvmpipe-N, "...:disk$0" and the unnamed ones are Mesa's, which makes them from its
own Unix side (they have no Windows thread behind them).
"""

import argparse
import ctypes
import ctypes.util
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
SCREEN = (1280, 1024)
OUTSIDE = (SCREEN[0] - 10, SCREEN[1] - 10)  # the window opens at the top left, 800 by 600
PROGRAM_THREADS = ("shader-watch", "shader-build")
SETTLE_SECONDS = 1.0  # more than two turns of Wine's 400 ms mouse-tracking timer
TIMEOUT = 60.0


def fail(message):
    print("wine_idle: " + message, file=sys.stderr)
    sys.exit(1)


def read_thread(task):
    """(name, state, ticks, voluntary switches, involuntary switches), or None if it ended."""
    try:
        name = (task / "comm").read_text().strip()
        stat = (task / "stat").read_text()
        status = (task / "status").read_text()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    switches = {}
    for line in status.splitlines():
        key, _, value = line.partition(":")
        if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
            switches[key] = int(value)
    return (name, fields[0], int(fields[11]) + int(fields[12]),
            switches.get("voluntary_ctxt_switches", 0),
            switches.get("nonvoluntary_ctxt_switches", 0))


def threads(pid):
    result = {}
    try:
        tasks = list(pathlib.Path(f"/proc/{pid}/task").iterdir())
    except OSError:
        return result
    for task in tasks:
        thread = read_thread(task)
        if thread is not None:
            result[int(task.name)] = thread
    return result


def role(pid, tid, name):
    if tid == pid:
        return "program", "main"
    if name in PROGRAM_THREADS:
        return "program", name
    if name.startswith("wine_"):
        return "Wine", name
    if name.startswith("llvmpipe-") or ":disk$" in name:
        return "Mesa", name
    return "Mesa", "unnamed"


def counts(thread):
    return thread[2], thread[3] + thread[4]


def quiet_for(pid, seconds, who=lambda tid, name: True):
    """Waits until the chosen threads have been asleep and unchanged for that long."""
    deadline = time.monotonic() + TIMEOUT
    since = time.monotonic()
    last = None
    while time.monotonic() < deadline:
        now = {t: (v[1], counts(v)) for t, v in threads(pid).items() if who(t, v[0])}
        if not now:
            fail("the program ended")
        if now != last or any(state != "S" for state, _ in now.values()):
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return
        time.sleep(0.002)
    fail(f"the program never settled for {seconds} s")


class Display:
    """A private Xvfb, on a display number of its own choosing."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"], pass_fds=(write,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as reader:
            number = reader.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.name = ":" + number
        libx11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        libx11.XOpenDisplay.restype = ctypes.c_void_p
        libx11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        libx11.XInternAtom.restype = ctypes.c_ulong
        libx11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        libx11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                           ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_void_p, ctypes.c_int]
        libx11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11 = libx11
        self.connection = libx11.XOpenDisplay(self.name.encode())
        if not self.connection:
            fail("cannot open " + self.name)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.name},
                              capture_output=True, text=True, timeout=TIMEOUT).stdout

    def set_normal_state(self, window):
        """WM_STATE NormalState, no icon: what a window manager sets on a window it manages."""
        atom = self.x11.XInternAtom(self.connection, b"WM_STATE", 0)
        data = (ctypes.c_long * 2)(1, 0)
        self.x11.XChangeProperty(self.connection, window, atom, atom, 32, 0, data, 2)
        self.x11.XFlush(self.connection)

    def stop(self):
        self.server.terminate()
        self.server.wait()


class Program:
    def __init__(self, exe, work, glsl, env, display, window_manager):
        # Its output beside the folder it runs in, not in it: the folder is watched.
        self.folder = pathlib.Path(tempfile.mkdtemp(dir=work, prefix="run-"))
        shutil.copy(glsl, self.folder / "Stitchline.glsl")
        self.out = self.folder.with_suffix(".stdout")
        with open(self.out, "w") as out, open(self.folder.with_suffix(".stderr"), "w") as err:
            # Output to files: Wine's services inherit and hold the descriptors they are given.
            self.process = subprocess.Popen([WINE, str(exe)], cwd=self.folder, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.pid = self.process.pid  # the loader becomes the program: one process, one pid
        self.display = display
        deadline = time.monotonic() + TIMEOUT
        self.window = None
        while self.window is None and time.monotonic() < deadline:
            found = display.xdotool("search", "--onlyvisible", "--pid", str(self.pid),
                                    "--name", "^Stitchline$").split()
            self.window = int(found[0]) if found else None
            if self.window is None:
                if self.process.poll() is not None:
                    fail(f"Stitchline.exe ended with {self.process.returncode}")
                time.sleep(0.05)
        if self.window is None:
            fail("no window in 60 s")
        if window_manager:
            display.set_normal_state(self.window)
        self.wait_for_lines(10)  # the banner
        geometry = display.xdotool("getwindowgeometry", "--shell", str(self.window))
        values = dict(line.split("=") for line in geometry.split())
        self.inside = (int(values["X"]) + int(values["WIDTH"]) // 2,
                       int(values["Y"]) + int(values["HEIGHT"]) // 2)

    def wait_for_lines(self, count):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if len(self.out.read_text().splitlines()) >= count:
                return
            if self.process.poll() is not None:
                fail(f"Stitchline.exe ended with {self.process.returncode}")
            time.sleep(0.01)
        fail(f"fewer than {count} lines of output in 60 s")

    def point(self, where):
        self.display.xdotool("mousemove", str(where[0]), str(where[1]))

    def main_switches(self):
        main = threads(self.pid).get(self.pid)
        return counts(main)[1] if main else -1

    def onto_window(self):
        """Moves the pointer onto the window, to two places one after the other, and waits
        for the main thread to have woken. Wine makes no mouse move of a motion back to where
        it last saw the pointer in the window (where it started, say), and then nothing is
        tracked; the second place is new whatever the first was."""
        was = self.main_switches()
        self.point((self.inside[0] - 20, self.inside[1] - 20))
        self.point(self.inside)
        deadline = time.monotonic() + TIMEOUT
        while self.main_switches() == was:
            if time.monotonic() > deadline:
                fail("the main thread did not wake for the pointer on the window")
            time.sleep(0.002)

    def settle(self):
        # The program's threads and the driver's; Wine's XInput thread polls every 2 s.
        quiet_for(self.pid, SETTLE_SECONDS,
                  lambda tid, name: role(self.pid, tid, name)[0] != "Wine")

    def measure(self, seconds, others):
        quiet_for(self.pid, 0.005)
        before, others_before = threads(self.pid), process_threads(others)
        time.sleep(seconds)
        after, others_after = threads(self.pid), process_threads(others)
        woke = {}
        for tid, was in before.items():
            now = after.get(tid)
            if now is None:
                woke[(*role(self.pid, tid, was[0]), tid)] = "ended"
                continue
            ticks = now[2] - was[2]
            switches = counts(now)[1] - counts(was)[1]
            woke[(*role(self.pid, tid, was[0]), tid)] = (ticks, switches)
        return woke, process_counts(others_before, others_after)

    def close(self):
        """Seconds from the Escape press to the end of the process."""
        self.point(self.inside)  # keys go to the window under the pointer: no focus without a WM
        quiet_for(self.pid, 0.005)
        start = time.monotonic()
        self.display.xdotool("key", "Escape")
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("Stitchline.exe did not end within 60 s of Escape")
        if code != 0:
            fail(f"Stitchline.exe ended with {code}")
        return time.monotonic() - start


def summary(woke, others):
    """One line per role: the threads that woke as name ticks/switches, the rest counted."""
    lines = []
    for group in ("program", "Wine", "Mesa"):
        mine = sorted((k, v) for k, v in woke.items() if k[0] == group)
        awake = [f"{k[1]} {v if v == 'ended' else f'{v[0]}/{v[1]}'}"
                 for k, v in mine if v == "ended" or v != (0, 0)]
        asleep = [k[1] for k, v in mine if v == (0, 0)]
        text = ", ".join(awake) if awake else "none woke"
        if group == "program":
            text += "   (asleep: " + (", ".join(asleep) or "none") + ")"
        else:
            text += f"   ({len(asleep)} more asleep)"
        lines.append(f"    {group:8} {text}")
    lines.append("    Wine's processes: " + ", ".join(
        f"{name} {ticks}/{switches}" + (f" ({churn} threads came or went)" if churn else "")
        for name, (ticks, switches, churn) in sorted(others.items())
        if (ticks, switches, churn) != (0, 0, 0)))
    return lines


def wine_processes(prefix):
    """The prefix's Wine processes but the program: its wineserver, which runs in a server
    folder named after the prefix's device and inode, and its services (explorer.exe,
    services.exe, winedevice.exe, ...), which run in the prefix's Windows folders."""
    info = os.stat(prefix)
    server_folder = f"server-{info.st_dev:x}-{info.st_ino:x}"
    found = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cwd = os.readlink(entry / "cwd")
            name = (entry / "comm").read_text().strip()
        except OSError:
            continue
        if os.path.basename(cwd) == server_folder or cwd.startswith(str(prefix) + "/"):
            found[int(entry.name)] = name
    return found


def process_threads(pids):
    """Every thread of those processes: (process name, tid) -> (ticks, switches)."""
    result = {}
    for pid, name in pids.items():
        for tid, thread in threads(pid).items():
            result[(name, tid)] = counts(thread)
    return result


def process_counts(before, after):
    """Per process name: the ticks and context switches its threads had between the two
    readings, and how many threads started or ended meanwhile."""
    total = {}
    for key in before.keys() | after.keys():
        ticks, switches, churn = total.get(key[0], (0, 0, 0))
        if key in before and key in after:
            ticks += after[key][0] - before[key][0]
            switches += after[key][1] - before[key][1]
        else:
            churn += 1
        total[key[0]] = (ticks, switches, churn)
    return total


def one_run(exe, glsl, work, env, display, window_manager, seconds):
    program = Program(exe, work, glsl, env, display, window_manager)
    others = wine_processes(env["WINEPREFIX"])
    results = []
    program.point(OUTSIDE)
    program.settle()
    results.append(("pointer outside", *program.measure(seconds, others)))
    program.onto_window()
    results.append(("pointer over", *program.measure(seconds, others)))
    program.point(OUTSIDE)
    program.settle()
    shader_file = program.folder / "Stitchline.glsl"
    shader_file.write_bytes(shader_file.read_bytes())  # a save in place: same text, new time
    program.wait_for_lines(11)  # "Reloaded Stitchline.glsl."
    program.settle()
    results.append(("after a reload", *program.measure(seconds, others)))
    close_after_reload = program.close()
    fresh = Program(exe, work, glsl, env, display, window_manager)
    close_fresh = fresh.close()
    return results, close_after_reload, close_fresh


# Wine's own trace: messages, window calls, WGL and X events, each line with its time.
TRACE_CHANNELS = "+timestamp,+tid,+msg,+win,+wgl,+event,+x11drv"


def trace_lines(path, start, end=None):
    with open(path, "rb") as trace:
        trace.seek(start)
        data = trace.read() if end is None else trace.read(end - start)
    return data.decode(errors="replace").splitlines()


def seconds_of(line):
    return float(line.split(":", 1)[0])


def traced_run(exe, glsl, work, env, display, seconds):
    """One more program, with Wine's trace on: what wakes the main thread while the pointer
    rests on the window, and where closing waits. Returns the lines to print."""
    program = Program(exe, work, glsl, {**env, "WINEDEBUG": TRACE_CHANNELS}, display, False)
    trace = program.folder.with_suffix(".stderr")
    program.point(OUTSIDE)
    program.settle()
    program.onto_window()
    quiet_for(program.pid, 0.005)
    start = trace.stat().st_size
    time.sleep(seconds)
    end = trace.stat().st_size
    span = trace_lines(trace, start, end)
    messages = {}
    for line in span:
        if ":trace:msg:peek_message got" in line:
            name = line.split("(", 1)[1].split(")", 1)[0] if "(" in line else "?"
            messages[name] = messages.get(name, 0) + 1
    frames = sum(":glxdrv_wglSwapBuffers" in line for line in span)
    timers = [line for line in span if "(WM_SYSTIMER)" in line and " wp fffa " in line]
    report = [f"  pointer over the window, {seconds:g} s: messages taken "
              + ", ".join(f"{name} x{count}" for name, count in sorted(messages.items()))
              + f"; {frames} frames (wglSwapBuffers)"]
    if len(timers) > 1:
        gaps = [seconds_of(b) - seconds_of(a) for a, b in zip(timers, timers[1:])]
        report.append(f"    WM_SYSTIMER 0xfffa (Wine's mouse-tracking timer) every "
                      f"{sum(gaps) / len(gaps) * 1000:.0f} ms; one turn:")
        first = span.index(timers[0])
        turn = []
        for line in span[first:]:
            if "WM_SYSTIMER" in line or "tracking_info hwnd" in line or "SwapBuffers" in line:
                turn.append(line)
                if "SwapBuffers" in line:
                    break
        report += ["      " + line[:150] for line in turn]
    program.point(OUTSIDE)
    program.settle()
    program.point(program.inside)
    quiet_for(program.pid, 0.005)
    start = trace.stat().st_size
    took = program.close()
    closing = [line for line in trace_lines(trace, start)
               if "KeyPress" in line or "wait_for_withdrawn_state" in line
               or "unmap_window" in line or "destroy_whole_window" in line]
    report.append(f"  closing, {took:.3f} s from Escape to the process's end:")
    report += ["      " + line[:150] for line in closing[:6]]
    return report


def traced_server_run(exe, glsl, work, env, display, seconds):
    """One more program, with wineserver's trace of every request: which of the process's
    threads are Windows threads, and what Wine's XInput thread does while the program idles.
    The server takes its trace setting as it starts, so the prefix's server is started anew."""
    subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = Program(exe, work, glsl, {**env, "WINEDEBUG": "+server"}, display, False)
    trace = program.folder.with_suffix(".stderr")
    program.point(OUTSIDE)
    program.settle()
    start = trace.stat().st_size
    time.sleep(seconds)
    end = trace.stat().st_size
    present = threads(program.pid)
    windows_threads = {}
    xinput = None
    for line in trace_lines(trace, 0, start):
        request = line.split(": ", 1)
        if len(request) != 2:
            continue
        if request[1].startswith(f"init_first_thread( unix_pid={program.pid}, "):
            windows_threads[request[0]] = program.pid
        elif request[1].startswith("init_thread( unix_tid="):
            tid = int(request[1].split("=", 1)[1].split(",", 1)[0])
            if tid in present:
                windows_threads[request[0]] = tid
        elif 'desc=L"wine_xinput_hid_update"' in request[1]:
            xinput = request[0]
    report = ["  the process's Windows threads (wineserver's init_thread): " + ", ".join(
        f"{windows} {present[tid][0]} (tid {tid})" for windows, tid in windows_threads.items())]
    others = sorted({role(program.pid, tid, t[0])[1] for tid, t in present.items()
                     if tid not in windows_threads.values()})
    report.append(f"  its other {len(present) - len(windows_threads)} threads have no Windows "
                  "thread: " + ", ".join(others))
    if xinput is not None:
        span = [line for line in trace_lines(trace, start, end) if line.startswith(xinput + ": ")]
        waits = [line for line in span if line.startswith(xinput + ": select(")]
        timeouts = sum("*wakeup* signaled=TIMEOUT" in line for line in span)
        report.append(f"  Wine's XInput thread ({xinput}) in {seconds:g} s of the pointer "
                      f"outside: {len(waits)} waits, {timeouts} ended by their timeout; "
                      "one turn:")
        first = next((i for i, line in enumerate(span) if "*wakeup*" in line), 0)
        report += ["      " + line[:150] for line in span[first:first + 8]]
    program.close()
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--trace", action="store_true",
                        help="then one more run with Wine's trace: what wakes the main thread "
                        "while the pointer rests on the window, and where closing waits")
    parser.add_argument("tree", nargs="?", default=str(ROOT / "build-windows"))
    args = parser.parse_args()
    tree = pathlib.Path(args.tree).resolve()
    exe, glsl = tree / "bin" / "Stitchline.exe", tree / "bin" / "Stitchline.glsl"
    if not exe.is_file():
        fail(f"{exe} is missing: build it with scripts/build.sh --windows")
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            fail(tool + " is missing: scripts/setup.sh test installs it")
    work = pathlib.Path(tempfile.mkdtemp(dir=tree, prefix="wine-idle-"))
    prefix = work / "prefix"
    prefix.mkdir()
    display = Display()
    env = {**os.environ, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=", "DISPLAY": display.name}
    env.pop("WAYLAND_DISPLAY", None)
    try:
        with open(work / "wineboot.log", "w") as log:
            if subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                              stdout=log, stderr=log).returncode != 0:
                fail("wineboot failed:\n" + (work / "wineboot.log").read_text()[-2000:])
        version = subprocess.run([WINE, "--version"], env=env, text=True,
                                 capture_output=True).stdout.strip()
        print(f"Stitchline.exe under {version}, {args.seconds:g} s per case; "
              "ticks/context switches per thread")
        for window_manager in (False, True):
            print("\n" + ("WM_STATE set as a window manager would" if window_manager
                          else "no window manager (bare Xvfb)"))
            for run in range(1, args.runs + 1):
                results, after_reload, fresh = one_run(exe, glsl, work, env, display,
                                                       window_manager, args.seconds)
                print(f"  run {run}")
                for case, woke, others in results:
                    print(f"   {case}")
                    for line in summary(woke, others):
                        print(line)
                print(f"   close: {after_reload:.3f} s after a reload, {fresh:.3f} s without")
        if args.trace:
            print("\nWine's trace (" + TRACE_CHANNELS + "), no window manager")
            for line in traced_run(exe, glsl, work, env, display, args.seconds):
                print(line)
            print("\nwineserver's trace (+server), no window manager")
            for line in traced_server_run(exe, glsl, work, env, display, args.seconds):
                print(line)
    finally:
        subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        display.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
