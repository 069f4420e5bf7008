#!/usr/bin/env python3
"""Benchmark of shelver against the plain tools doing the same work.

Generates each case in a scratch directory, runs shelver and its
comparison side by side several times in alternation, and prints the median
wall time of each and their ratio. The program's console goes to a file: the
terminal is not what is measured. Nothing here asserts anything about time.

Usage: bench/run.py PATH_TO_SHELVER [--runs N] [--scratch DIR] [--quick]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def header(name, size, text):
    return "%-12s  %7d  01-01-95  %s\r\n" % (name, size, text)


def write_files(directory, names, size):
    os.makedirs(directory, exist_ok=True)
    block = (b"shelver benchmark data " * (size // 23 + 1))[:size]
    for name in names:
        with open(os.path.join(directory, name), "wb") as out:
            out.write(block)


def run(command, cwd, log):
    """Wall seconds and peak resident KiB of one command, without a terminal."""
    with open(log, "ab") as console:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                 stdout=console, stderr=console, start_new_session=True)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 255):
        sys.exit("%s failed: see %s" % (command[0], log))
    return seconds, usage.ru_maxrss


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


class Case:
    def __init__(self, name, target, area):
        self.name, self.target, self.area = name, target, area

    def shelver(self):
        raise NotImplementedError

    def reference(self):
        raise NotImplementedError

    def reset(self):
        fresh_dir(os.path.join(self.area, "dst"))
        fresh_dir(os.path.join(self.area, "ref"))


class BigFile(Case):
    def __init__(self, shelver, area, size):
        super().__init__("one file of %d MiB / cp --preserve=timestamps" % (size >> 20),
                         "<= 1.05", area)
        self.program = shelver
        src = os.path.join(area, "src")
        os.makedirs(src)
        chunk = os.urandom(1 << 20)
        with open(os.path.join(src, "big.bin"), "wb") as out:
            for _ in range(size >> 20):
                out.write(chunk)
        with open(os.path.join(area, "src.dsc"), "w", newline="") as out:
            out.write(header("BIG.BIN", size, "one big upload"))

    def shelver(self):
        return [self.program, "src", "src.dsc", "dst", "dst/files.dsc"]

    def reference(self):
        return ["cp", "--preserve=timestamps", "src/big.bin", "ref/BIG.BIN"]


class ManyFiles(Case):
    def __init__(self, shelver, area, count):
        super().__init__("%d files of 4 KiB / cp -p" % count, "<= 1.2", area)
        self.program = shelver
        names = ["f%06d.zip" % i for i in range(count)]
        write_files(os.path.join(area, "src"), names, 4096)
        with open(os.path.join(area, "src.dsc"), "w", newline="") as out:
            for name in names:
                out.write(header(name.upper(), 4096, "upload " + name))

    def shelver(self):
        return [self.program, "src", "src.dsc", "dst", "dst/files.dsc"]

    def reference(self):
        return ["sh", "-c", "cp -p src/* ref/"]


class LongList(Case):
    """The same list and the same matches, with few or many found files."""

    def __init__(self, shelver, area, lines, found, matches):
        super().__init__("%d-line list, %d found files" % (lines, found), "", area)
        self.program = shelver
        os.makedirs(area)
        entries = lines // 4
        # Matched names are spread over the whole list.
        step = entries // matches
        with open(os.path.join(area, "src.dsc"), "w", newline="") as out:
            for i in range(entries):
                out.write(header("E%07d.ZIP" % i, 100, "entry %d of the list" % i))
                for k in range(3):
                    out.write(" " * 31 + "| continuation line %d\r\n" % k)
        open(os.path.join(area, "empty.dsc"), "w").close()
        matched = ["e%07d.zip" % (i * step) for i in range(matches)]
        unmatched = ["u%07d.zip" % i for i in range(found - matches)]
        write_files(os.path.join(area, "src"), matched + unmatched, 100)

    def shelver(self, source_list="src.dsc"):
        return [self.program, "src", source_list, "dst", "dst/files.dsc"]


class ExternalCommand(Case):
    def __init__(self, shelver, area, count):
        super().__init__("command on %d files / shell loop" % count, "<= 1.1", area)
        names = ["f%05d.zip" % i for i in range(count)]
        write_files(os.path.join(area, "src"), names, 1024)
        with open(os.path.join(area, "src.dsc"), "w", newline="") as out:
            for name in names:
                out.write(header(name.upper(), 1024, "scanned upload"))
        with open(os.path.join(area, "scan.sh"), "w") as out:
            out.write("#!/bin/sh\n# stands in for a virus scanner\nexit 0\n")
        os.chmod(os.path.join(area, "scan.sh"), 0o755)
        os.makedirs(os.path.join(area, "board"))
        os.symlink(os.path.abspath(shelver), os.path.join(area, "board", "shelver"))
        with open(os.path.join(area, "board", "SHELVER.CFG"), "w") as out:
            for value in ("src", "src.dsc", "dst", "dst/files.dsc", "scan.sh"):
                out.write(os.path.join(area, value) + "\n")

    def shelver(self):
        return [os.path.join(self.area, "board", "shelver")]

    def reference(self):
        return ["sh", "-c", 'for f in src/*; do ./scan.sh "$f"; done']


def measure(case, command, runs, log):
    times, peaks = [], []
    for _ in range(runs):
        case.reset()
        seconds, peak = run(command, case.area, log)
        times.append(seconds)
        peaks.append(peak)
    return times, peaks


def compare(case, runs, log):
    """Alternates the two commands, so that both see the same machine."""
    ours, theirs, peaks = [], [], []
    for _ in range(runs):
        for which in ("shelver", "reference"):
            case.reset()
            seconds, peak = run(getattr(case, which)(), case.area, log)
            (ours if which == "shelver" else theirs).append(seconds)
            if which == "shelver":
                peaks.append(peak)
    return statistics.median(ours), statistics.median(theirs), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shelver")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scratch", default=None)
    parser.add_argument("--quick", action="store_true", help="smaller cases, for a try")
    args = parser.parse_args()
    program = os.path.abspath(args.shelver)
    root = tempfile.mkdtemp(prefix="shelver-bench-", dir=args.scratch)
    log = os.path.join(root, "console.log")
    quick = args.quick
    print("machine: %d cores; runs per command: %d; scratch: %s" % (os.cpu_count(), args.runs, root))
    print("%-52s %10s %10s %7s %8s" % ("case", "shelver s", "other s", "ratio", "target"))
    rows = []

    def report(name, ours, theirs, target):
        ratio = ours / theirs
        rows.append((name, ours, theirs, ratio, target))
        print("%-52s %10.3f %10.3f %7.2f %8s" % (name, ours, theirs, ratio, target), flush=True)

    try:
        big = BigFile(program, os.path.join(root, "big"), (64 if quick else 1024) << 20)
        report(big.name, *compare(big, args.runs, log)[:2], big.target)
        shutil.rmtree(big.area)

        many = ManyFiles(program, os.path.join(root, "many"), 1000 if quick else 10000)
        report(many.name, *compare(many, args.runs, log)[:2], many.target)
        shutil.rmtree(many.area)

        lines = 100000 if quick else 1000000
        found = 10000 if quick else 100000
        wide = LongList(program, os.path.join(root, "wide"), lines, found, 1000 if not quick else 100)
        narrow = LongList(program, os.path.join(root, "narrow"), lines, 1000 if not quick else 100,
                          1000 if not quick else 100)
        # Each area also runs with an empty list: what is left when that is
        # taken off is the cost of reading the list and matching its entries.
        times = {key: [] for key in ("wide", "narrow", "wide empty", "narrow empty")}
        peak = 0
        for _ in range(args.runs):
            for key, case, source_list in (("wide", wide, "src.dsc"), ("narrow", narrow, "src.dsc"),
                                           ("wide empty", wide, "empty.dsc"),
                                           ("narrow empty", narrow, "empty.dsc")):
                case.reset()
                seconds, rss = run(case.shelver(source_list), case.area, log)
                times[key].append(seconds)
                if case is wide:
                    peak = max(peak, rss)
        median = {key: statistics.median(values) for key, values in times.items()}
        few = 1000 if not quick else 100
        report("%d found files / %d (same list, same matches)" % (found, few),
               median["wide"], median["narrow"], "<= 1.3")
        report("  of which the scan and matching alone",
               median["wide"] - median["wide empty"], median["narrow"] - median["narrow empty"], "")
        report("  of which the found files alone (empty list)",
               median["wide empty"], median["narrow empty"], "")
        print("%-52s %10.1f %10s %7s %8s" % ("peak resident MiB, %d files, %d lines" % (found, lines),
                                              peak / 1024, "", "", "<= 64"))
        shutil.rmtree(wide.area)
        shutil.rmtree(narrow.area)

        command = ExternalCommand(program, os.path.join(root, "command"), 100 if quick else 1000)
        report(command.name, *compare(command, args.runs, log)[:2], command.target)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
