#!/usr/bin/env python3
"""clang-tidy over the translation units of a build tree, each once, with a cache of clean results.

Usage: scripts/clang_tidy_cached.py BUILD_DIR JOBS FILE...

FILE... are the sources to check, relative to the checkout; those the compile database of
BUILD_DIR does not know are passed over (the fuzz target is built by clang alone). A source
compiled by several targets with the same command (tests/support/e2e_main.cpp, say) is one
translation unit and is checked once; one compiled with other flags is checked once for each.

A unit that clang-tidy finds clean is remembered in BUILD_DIR/clang-tidy-cache/ under a hash
of everything its result depends on: the text the preprocessor makes of it (every header it
includes, as this compiler sees it, and each of those files whole, comments and all), its
command line, clang-tidy's version, the .clang-tidy files, and this script. A unit whose hash is there is not checked again; any other is, and so
is each unit with a finding, every time, so a finding is never hidden by the cache. Runs
over one tree take turns (a lock in the cache folder), so a second finds the first's work.

Prints each finding as clang-tidy does, then one line: how many units, how many from the
cache. Exits 1 if any unit has a finding (or clang-tidy failed), 0 otherwise.

Most of a test file's time goes to GoogleTest's header and the standard headers it brings,
so the units of one command line (and folder, and configuration) are checked together: one
translation unit that includes each of their files, about as many of those as JOBS, 16 units
at least in each. Clean together, each is clean. With any finding, or where their files do not
compile together, each half is checked again, down to units alone, whose findings are the
ones told, as clang-tidy gives them for that unit by itself. A unit checked alone is given
GoogleTest's header precompiled where several share its command line (GtestHeaders); one
that is not clean so is checked again without it.
"""

import concurrent.futures
import fcntl
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading


def load_units(build_dir, root, files):
    """The database's entries for the files, one per distinct command (the object file aside)."""
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        database = json.load(f)
    # By their real paths: CMake may reach the checkout through a link (scripts/build.sh).
    wanted = {os.path.realpath(os.path.join(root, f)) for f in files}
    units = {}
    for entry in database:
        path = entry["file"]
        if os.path.realpath(os.path.join(entry["directory"], path)) not in wanted:
            continue
        if "arguments" in entry:
            args = list(entry["arguments"])
        else:
            # Make writes a $ in a path as $$, and CMake's Makefile generator leaves it so
            # in the command lines; the compiler saw one.
            args = shlex.split(entry["command"].replace("$$", "$"))
        args = without_output(args)
        units.setdefault((path, tuple(args)), {"directory": entry["directory"],
                                               "file": path, "arguments": args})
    return list(units.values())


def without_output(args):
    """The command line without its "-o FILE": the same unit, whichever target's object it makes."""
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        else:
            out.append(a)
    return out


def preprocessed(unit):
    """The unit as clang's preprocessor makes it, or None where it cannot."""
    args = ["clang++"] + [a for a in unit["arguments"][1:] if a != "-c"] + ["-E", "-o", "-"]
    try:
        done = subprocess.run(args, cwd=unit["directory"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=False)
    except OSError:
        return None
    return done.stdout if done.returncode == 0 else None


LINE_MARKER = re.compile(rb'^# \d+ "((?:[^"\\]|\\.)*)"', re.MULTILINE)
file_hashes = {}


def read_hash(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).digest()
    except OSError:
        return b"unreadable"


def file_hash(path):
    """The file's bytes, hashed once per run: most units include the same headers."""
    if path not in file_hashes:
        file_hashes[path] = read_hash(path)
    return file_hashes[path]


def unit_key(unit, common):
    """The hash of what the unit's result depends on, and the files it reads; None, [] where
    it cannot be preprocessed."""
    text = preprocessed(unit)
    if text is None:
        return None, []
    h = hashlib.sha256(common)
    h.update(b"\0".join(a.encode() for a in unit["arguments"]))
    h.update(b"\0")
    h.update(text)
    # The preprocessor drops comments, and clang-tidy reads them (NOLINT), and the spaces
    # it keeps are not all a file's (indentation is checked): every file the unit reads
    # counts whole, as it is on disk.
    paths = []
    for name in sorted(set(LINE_MARKER.findall(text))):
        if name.startswith(b"<"):
            continue  # <built-in>, <command line>
        path = os.path.join(unit["directory"], name.decode(errors="surrogateescape"))
        h.update(name)
        h.update(file_hash(path))
        paths.append(path)
    return h.hexdigest(), paths


GTEST_HEADER = "gtest/gtest.h"
GLEW_HEADER = "GL/glew.h"


def header_command(unit):
    """The unit's command line without its source: the one its precompiled header is built by."""
    return tuple(a for a in unit["arguments"] if a not in ("-c", unit["file"]))


def config_of(unit):
    """The .clang-tidy that clang-tidy finds for the unit's source: the nearest above it."""
    folder = os.path.dirname(os.path.join(unit["directory"], unit["file"]))
    while True:
        path = os.path.join(folder, ".clang-tidy")
        if os.path.exists(path):
            return path
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def batches(units, keys, todo, jobs):
    """The units to check, as lists: those of one command line, folder and configuration
    together, about as many lists as there are jobs; a unit that cannot be preprocessed alone.

    A bigger list costs less CPU time, and fewer lists spread over fewer CPUs."""
    size = max(16, -(-len(todo) // jobs))
    groups = {}
    jobs = []
    for index in todo:
        unit = units[index]
        if keys[index][0] is None:
            jobs.append([index])
            continue
        group = (unit["directory"], header_command(unit), config_of(unit))
        groups.setdefault(group, []).append(index)
    for members in groups.values():
        # GLEW's header must come before any other OpenGL header, which it then stands in
        # for: the units that include it go first.
        members.sort(key=lambda i: not any(p.endswith("/" + GLEW_HEADER) for p in keys[i][1]))
        jobs += [members[i:i + size] for i in range(0, len(members), size)]
    return jobs


def database(work, name, entry):
    """A compile database of the one entry: clang-tidy checks a file once for each entry."""
    db = os.path.join(work, name)
    os.mkdir(db)
    with open(os.path.join(db, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([entry], f)
    return db


class GtestHeaders:
    """Precompiled GoogleTest headers for the units checked alone, one for each command line
    that at least two of the units to check share, built by clang with that very command line
    when the first of them needs it.

    Parsing GoogleTest and the standard headers it brings is most of the cost of checking a
    test file. Given one precompiled, clang-tidy reads them from it instead: the same
    declarations, with the unit's own flags and macros, and a file's own text is parsed as it
    is, so the findings are the same. Where clang cannot build one, the units go without."""

    def __init__(self, work, units):
        self.work = work
        counts = {}
        for unit, paths in units:
            if any(p.endswith("/" + GTEST_HEADER) for p in paths):
                command = header_command(unit)
                counts[command] = counts.get(command, 0) + 1
        self.shared = {command for command, count in counts.items() if count > 1}
        self.built = {}
        self.locks = {command: threading.Lock() for command in self.shared}

    def get(self, unit):
        command = header_command(unit)
        if command not in self.shared:
            return None
        with self.locks[command]:
            if command not in self.built:
                self.built[command] = self.build(len(self.built), command, unit)
            return self.built[command]

    def build(self, index, command, unit):
        header = os.path.join(self.work, f"gtest-{index}.h")
        with open(header, "w", encoding="utf-8") as f:
            f.write(f"#include <{GTEST_HEADER}>\n")
        args = ["clang++"] + list(command[1:]) + ["-x", "c++-header", header, "-o", header + ".pch"]
        done = subprocess.run(args, cwd=unit["directory"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, check=False)
        return header + ".pch" if done.returncode == 0 else None


def common_inputs(root, tidy_args):
    h = hashlib.sha256()
    h.update(subprocess.run(["clang-tidy", "--version"], stdout=subprocess.PIPE,
                            check=True).stdout)
    h.update(b"\0".join(a.encode() for a in tidy_args))
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(("build", ".git")))
        if ".clang-tidy" in names:
            path = os.path.join(folder, ".clang-tidy")
            h.update(path.encode())
            with open(path, "rb") as f:
                h.update(f.read())
    with open(__file__, "rb") as f:
        h.update(f.read())
    return h.digest()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir = os.path.abspath(sys.argv[1])
    jobs = max(1, int(sys.argv[2]))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    units = load_units(build_dir, root, sys.argv[3:])
    tidy_args = ["--quiet"]
    cache = os.path.join(build_dir, "clang-tidy-cache")
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, "lock"), "w", encoding="utf-8") as lock, \
            tempfile.TemporaryDirectory() as work:
        fcntl.flock(lock, fcntl.LOCK_EX)
        common = common_inputs(root, tidy_args)

        def tidy(db, source, pch, config=None):
            extra = [] if pch is None else ["--extra-arg=-include-pch", "--extra-arg=" + pch]
            # A batch's file is outside the checkout: it is given the configuration its units
            # would find.
            if config is not None:
                extra.append("--config-file=" + config)
            return subprocess.run(["clang-tidy", "-p", db] + tidy_args + extra + [source],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)

        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            keys = list(pool.map(lambda unit: unit_key(unit, common), units))
            todo = [i for i, (key, _) in enumerate(keys)
                    if key is None or not os.path.exists(os.path.join(cache, key))]
            headers = GtestHeaders(work, [(units[i], keys[i][1]) for i in todo])

            def remember(indices):
                """Marks the units clean, each one whose files did not change while checked."""
                for index in indices:
                    key, paths = keys[index]
                    if key is not None and all(file_hash(p) == read_hash(p) for p in paths):
                        with open(os.path.join(cache, key), "wb"):
                            pass

            def alone(index):
                unit = units[index]
                db = database(work, f"alone-{index}", unit)
                pch = headers.get(unit)
                done = tidy(db, unit["file"], pch)
                # A finding is told as the unit alone gives it, and a header this clang-tidy
                # could not read fails nothing.
                if done.returncode != 0 and pch is not None:
                    done = tidy(db, unit["file"], None)
                if done.returncode == 0:
                    remember([index])
                return [], (done.returncode, done.stdout)

            def together(indices):
                """Clean together: each is clean. Otherwise each half is tried again, down to
                the units alone, whose findings are the ones told."""
                name = f"together-{indices[0]}-{len(indices)}"
                first = units[indices[0]]
                source = os.path.join(work, name + ".cpp")
                with open(source, "w", encoding="utf-8") as f:
                    f.write("// Translation units of one command line, checked as one.\n")
                    for index in indices:
                        path = os.path.join(units[index]["directory"], units[index]["file"])
                        f.write(f'#include "{path}" // NOLINT(bugprone-suspicious-include)\n')
                entry = dict(first, file=source,
                             arguments=[source if a == first["file"] else a
                                        for a in first["arguments"]])
                db = database(work, name, entry)
                done = tidy(db, source, None, config_of(first))
                if done.returncode == 0 and not done.stdout.strip():
                    remember(indices)
                    return [], None
                half = len(indices) // 2
                return [indices[:half], indices[half:]], None

            def run(job):
                return together(job) if len(job) > 1 else alone(job[0])

            status = 0
            running = {pool.submit(run, job) for job in batches(units, keys, todo, jobs)}
            while running:
                finished, running = concurrent.futures.wait(
                    running, return_when=concurrent.futures.FIRST_COMPLETED)
                for done in finished:
                    again, told = done.result()
                    running |= {pool.submit(run, job) for job in again}
                    if told is not None:
                        code, out = told
                        sys.stdout.buffer.write(out)
                        sys.stdout.flush()
                        if code != 0:
                            status = 1
        used = {key for key, _ in keys}
        from_cache = len(units) - len(todo)
        # What this run did not ask for belongs to sources as they no longer are.
        for name in os.listdir(cache):
            if name != "lock" and name not in used:
                os.remove(os.path.join(cache, name))
    print(f"clang-tidy: {len(units)} translation units, {from_cache} found clean before "
          f"and unchanged, {len(units) - from_cache} checked")
    return status


if __name__ == "__main__":
    sys.exit(main())
