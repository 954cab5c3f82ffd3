#!/usr/bin/env python3
"""A real edit of Stitchline.glsl while the program runs, timed as its user sees it.

On a private Xvfb (-displayfd), the program is started in a temporary folder with the shipped
file, and three dots are clicked (XTest). Then:

  real edit  SAVES saves in place, each with a new colour constant added to the line's colour
             (so no cache holds the text), one after the other: from the writer's close to the
             first frame whose pixels (XGetImage, a point on the line) show the new colour.
  floor      beside each save, in the same run, bench/first_draw_floor in a fresh process on
             a text of the same kind with a colour of its own: in a fresh context that has
             drawn once with the shipped file, load, compile, link and the first draw of the
             new text, as the driver can do it at best.
  heavy      HEAVY saves whose fragment shader calls a function of 1,000 unrolled lines: a
             click at once after the save (the time until its dot shows, and whether the save's
             "Reloaded" line had come by then), then the new dot dragged (right button) from
             one place to another, each move waited for on the screen, until three moves after
             the new colour shows: the longest of those waits is the longest frame of the main
             thread while the save is built (an upper bound: it holds X's round trips too).

Mesa's shader cache is on, in a fresh folder of the run (MESA_SHADER_CACHE_DIR); --cache-off
sets MESA_SHADER_CACHE_DISABLE=true instead. The load average is printed before and after.

Usage: bench/reload_latency.py [--bin DIR] [--saves N] [--heavy N] [--cache-off]
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE = "Reloaded Stitchline.glsl."
SHIPPED_COLOUR = "fragColor = vec4(theColor, 1.0);"
# The shipped line's colour (1.0, 0.0, 0.8); the edits add a green of their own to it.
LINE_RED, LINE_BLUE = 255, 204
DOTS = [(200, 150), (400, 450), (600, 150)]
ON_THE_LINE = (300, 300)  # half-way from the first dot to the second

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(XWindowAttributes)]
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2
IS_VIEWABLE = 2


def wait_for(condition, what, seconds=120.0):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.0005)


class Screen:
    def __init__(self, name):
        self.dpy = x11.XOpenDisplay(name.encode())
        if not self.dpy:
            sys.exit(f"cannot open display {name}")
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.window = 0
        self.origin = (0, 0)

    def find_window(self):
        """The program's window: the one viewable top-level window of the private display."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        found = 0
        for i in range(count.value):
            attributes = XWindowAttributes()
            x11.XGetWindowAttributes(self.dpy, children[i], ctypes.byref(attributes))
            if attributes.map_state == IS_VIEWABLE and attributes.width == 800:
                found = children[i]
        if children:
            x11.XFree(children)
        if found:
            x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            x11.XTranslateCoordinates(self.dpy, found, self.root, 0, 0, ctypes.byref(x),
                                      ctypes.byref(y), ctypes.byref(child))
            self.window, self.origin = found, (x.value, y.value)
        return found

    def pixel(self, point):
        image = x11.XGetImage(self.dpy, self.window, point[0], point[1], 1, 1, ALL_PLANES,
                              Z_PIXMAP)
        if not image:
            return (-1, -1, -1)
        value = x11.XGetPixel(image, 0, 0)
        x11.XDestroyImage(image)
        return ((value >> 16) & 255, (value >> 8) & 255, value & 255)

    def move(self, point):
        xtst.XTestFakeMotionEvent(self.dpy, -1, self.origin[0] + point[0],
                                  self.origin[1] + point[1], 0)
        x11.XSync(self.dpy, 0)

    def button(self, number, down):
        xtst.XTestFakeButtonEvent(self.dpy, number, 1 if down else 0, 0)
        x11.XSync(self.dpy, 0)

    def click(self):
        self.button(1, True)
        self.button(1, False)

    def key(self, name):
        """Press and release; with no window manager the focus follows the pointer."""
        code = x11.XKeysymToKeycode(self.dpy, x11.XStringToKeysym(name.encode()))
        xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        x11.XSync(self.dpy, 0)


def dark(rgb):
    return 0 <= max(rgb[0], rgb[2]) < 60


def line_green(rgb):
    """The green of the line's colour at a pixel, or None when it is not the line's."""
    if abs(rgb[0] - LINE_RED) <= 2 and abs(rgb[2] - LINE_BLUE) <= 2:
        return rgb[1]
    return None


def heavy_function(lines):
    body = [f"    c = fract(c * {1.0 + (i % 7) * 0.0001:.4f} + c.yzx * {0.3 + (i % 13) * 0.01:.2f});"
            for i in range(lines)]
    return "vec3 heavy(vec3 c)\n{\n" + "\n".join(body) + "\n    return c;\n}\n"


def edited(shipped, green, heavy_lines=0):
    """The shipped file with green (0-255) added to the line's colour; with heavy_lines, the
    fragment shader also calls a function of that many lines (whose result cannot be known
    to the compiler, and changes no pixel)."""
    colour = f"theColor + vec3(0.0, {green / 255.0:.6f}, 0.0)"
    use = f"fragColor = vec4({colour}, 1.0);"
    text = shipped
    if heavy_lines:
        use = f"fragColor = vec4({colour}, 1.0) + vec4(step(1e30, heavy(theColor).x));"
        text = text.replace("void main()\n{\n    fragColor",
                            heavy_function(heavy_lines) + "void main()\n{\n    fragColor")
    assert SHIPPED_COLOUR in text
    return text.replace(SHIPPED_COLOUR, use)


def event_wait(pid):
    """The main thread blocks in GLFW's event poll: three descriptors, no timeout."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 3 and fields[0] == "7" and fields[2] == "0x3"


def reloads(out_path):
    with open(out_path) as f:
        return f.read().count(LINE + "\n")


def save_in_place(path, text):
    """Truncate, write, close; the time the close began."""
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, text.encode())
    stamp = time.monotonic()
    os.close(fd)
    return stamp


def start_display(env):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def floor_ms(floor, started_with, path):
    result = subprocess.run([floor, started_with, path], capture_output=True, text=True,
                            env=os.environ)
    if result.returncode != 0:
        sys.exit(f"first_draw_floor failed on {path}: {result.stderr}")
    return float(result.stdout.split()[-1])


def real_edits(screen, pid, work, out_path, shipped, saves, floor):
    latency, floors = [], []
    for n in range(1, saves + 1):
        green = 8 * n  # each save's colour differs from the one before it by 8 of 255
        stamp = save_in_place(os.path.join(work, "Stitchline.glsl"), edited(shipped, green))
        wait_for(lambda: line_green(screen.pixel(ON_THE_LINE)) is not None
                 and abs(line_green(screen.pixel(ON_THE_LINE)) - green) <= 2,
                 f"save {n} on the screen")
        latency.append((time.monotonic() - stamp) * 1e3)
        wait_for(lambda: reloads(out_path) >= n and event_wait(pid), f"reload {n} told")
        # A colour of its own (odd greens), so that no cache holds the floor's text either.
        floor_file = os.path.join(work, "floor.glsl")
        with open(floor_file, "w") as f:
            f.write(edited(shipped, green + 3))
        floors.append(floor_ms(floor, os.path.join(work, "shipped.glsl"), floor_file))
    return latency, floors


def heavy_saves(screen, pid, work, out_path, shipped, count, done):
    longest, clicks, click_before_line, switching = [], [], [], []
    for n in range(1, count + 1):
        green = 250 - 8 * n
        at = (150 + 100 * n, 500)
        told = reloads(out_path)
        save_in_place(os.path.join(work, "Stitchline.glsl"), edited(shipped, green, 1000))
        screen.move(at)
        start = time.monotonic()
        screen.click()
        wait_for(lambda: dark(screen.pixel(at)), f"the click of heavy save {n}")
        clicks.append((time.monotonic() - start) * 1e3)
        click_before_line.append(reloads(out_path) == told)
        # The new dot taken away ("l", the last point) and clicked again, each step waited for
        # on the screen, until three steps after the new colour shows. The pointer stays on
        # the dot: a press is placed where the pointer is when the program handles it.
        waits, after, step = [], 0, 0
        while after < 3:
            step += 1
            start = time.monotonic()
            if step % 2 == 1:
                screen.key("l")
                wait_for(lambda: not dark(screen.pixel(at)), f"step {step} of heavy save {n}")
            else:
                screen.click()
                wait_for(lambda: dark(screen.pixel(at)), f"step {step} of heavy save {n}")
            waits.append((time.monotonic() - start) * 1e3)
            shown = line_green(screen.pixel(ON_THE_LINE))
            if shown is not None and abs(shown - green) <= 2:
                if after == 0:
                    switching.append(waits[-1])
                after += 1
        if step % 2 == 1:
            screen.click()
            wait_for(lambda: dark(screen.pixel(at)), f"the dot of heavy save {n} again")
        wait_for(lambda: reloads(out_path) > told and event_wait(pid), f"heavy reload {n}")
        longest.append(max(waits))
        done(n, len(waits))
    return longest, clicks, click_before_line, switching


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def summary(name, values):
    return f"{name:34} median {statistics.median(values):8.1f}  worst {max(values):8.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build/bin"))
    parser.add_argument("--saves", type=int, default=30)
    parser.add_argument("--heavy", type=int, default=5)
    parser.add_argument("--cache-off", action="store_true")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)  # the program is started in a folder of its own
    program = os.path.join(args.bin, "Stitchline")
    floor = os.path.join(args.bin, "first_draw_floor")
    shipped = open(os.path.join(args.bin, "Stitchline.glsl")).read()
    work = tempfile.mkdtemp(prefix="stitchline-reload-bench-")
    server = app = None
    try:
        env = dict(os.environ)
        env.pop("MESA_SHADER_CACHE_DISABLE", None)
        if args.cache_off:
            env["MESA_SHADER_CACHE_DISABLE"] = "true"
        else:
            env["MESA_SHADER_CACHE_DIR"] = os.path.join(work, "mesa-cache")
        server, display = start_display(env)
        env["DISPLAY"] = display
        os.environ.update(env)
        if args.cache_off:
            os.environ["MESA_SHADER_CACHE_DISABLE"] = "true"
        print(f"load average at the start: {loadavg()}; Mesa shader cache "
              f"{'off' if args.cache_off else 'on'}", flush=True)
        for name in ("Stitchline.glsl", "shipped.glsl"):
            shutil.copy(os.path.join(args.bin, "Stitchline.glsl"), os.path.join(work, name))
        out_path = os.path.join(work, "stdout")
        with open(out_path, "w") as out:
            app = subprocess.Popen([program], cwd=work, stdout=out, stderr=subprocess.DEVNULL,
                                   env=env)
        screen = Screen(display)
        wait_for(screen.find_window, "the window")
        wait_for(lambda: event_wait(app.pid), "the first frame")
        for dot in DOTS:
            screen.move(dot)
            screen.button(1, True)
            screen.button(1, False)
            wait_for(lambda: dark(screen.pixel(dot)), f"the dot at {dot}")
        latency, floors = real_edits(screen, app.pid, work, out_path, shipped, args.saves, floor)
        print(f"{args.saves} real edits, milliseconds", flush=True)
        print(summary("save's close -> its frame", latency))
        print(summary("floor: load, compile, link, draw", floors))
        excess = [a - b for a, b in zip(latency, floors)]
        print(summary("save minus its floor", excess), flush=True)
        if args.heavy > 0:
            longest, clicks, before, switching = heavy_saves(
                screen, app.pid, work, out_path, shipped, args.heavy,
                lambda n, moves: print(f"heavy save {n}: {moves} steps", flush=True))
            print(f"{args.heavy} heavy saves (1,000-line function), milliseconds")
            print("longest step -> frame while built:", " ".join(f"{v:.1f}" for v in longest),
                  f"| median {statistics.median(longest):.1f}")
            print("the step that shows the new colour:", " ".join(f"{v:.1f}" for v in switching),
                  f"| median {statistics.median(switching):.1f}")
            print("click -> its dot:                 ", " ".join(f"{v:.1f}" for v in clicks),
                  f"| median {statistics.median(clicks):.1f}")
            print(f"click's dot drawn before the save's line: {sum(before)} of {len(before)}")
        print(f"load average at the end: {loadavg()}")
    finally:
        if app is not None and app.poll() is None:
            app.send_signal(signal.SIGTERM)
            app.wait()
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
