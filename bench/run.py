#!/usr/bin/env python3
"""Benchmark of shelver against the floor: the plain tools doing the same work.

Generates each case in a scratch directory, runs shelver and its comparison
several times in alternation, and prints the median wall time of each and
their ratio. The program's console goes to a file: the terminal is not what is
measured. Nothing here asserts anything about time.

Usage: bench/run.py PATH_TO_SHELVER [--runs N] [--scratch DIR] [--quick]
"""

import argparse
import io
import os
import re
import shutil
import statistics
import subprocess
import sys
import struct
import tarfile
import tempfile
import time
import zlib

MiB = 1 << 20


def header(name, size, text):
    return "%-12s  %7d  01-01-95  %s\r\n" % (name, size, text)


def write_files(directory, names, size):
    os.makedirs(directory, exist_ok=True)
    block = (b"shelver benchmark data " * (size // 23 + 1))[:size]
    for name in names:
        with open(os.path.join(directory, name), "wb") as out:
            out.write(block)


def write_big_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    chunk = os.urandom(MiB)
    with open(path, "wb") as out:
        for _ in range(size // MiB):
            out.write(chunk)


def write_list(path, entries):
    """A source list from (name, size) pairs, each entry a header line alone."""
    with open(path, "w", newline="") as out:
        for name, size in entries:
            out.write(header(name.upper(), size, "upload " + name))


def run(command, cwd, log, allowed=(0,)):
    """Wall seconds of one command, or of a list of commands run one after
    the other without a shell between them, without a terminal."""
    if isinstance(command[0], list):
        return sum(run(step, cwd, log, allowed) for step in command)
    with open(log, "ab") as console:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                                 stdout=console, stderr=console, start_new_session=True)
        _, status = os.waitpid(child.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in allowed:
        sys.exit("%s failed in %s: see %s" % (" ".join(command), cwd, log))
    return seconds


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def shelver_pass(program, source_list="src.dsc"):
    return [program, "src", source_list, "dst", "dst/files.dsc"]


class Bench:
    """The run's settings, its scratch area and the table it prints."""

    def __init__(self, program, root, runs, quick):
        self.program, self.root, self.runs, self.quick = program, root, runs, quick
        self.log = os.path.join(root, "console.log")
        self.strace = shutil.which("strace")

    def area(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def alternate(self, area, commands, runs=None):
        """Runs each named command in turn, runs times over, each on fresh
        dst/ and ref/ directories. Returns the median seconds of each."""
        times = {name: [] for name in commands}
        for _ in range(runs or self.runs):
            for name, command in commands.items():
                fresh_dir(os.path.join(area, "dst"))
                fresh_dir(os.path.join(area, "ref"))
                times[name].append(run(command, area, self.log))
        return {name: statistics.median(t) for name, t in times.items()}

    def flush_seconds(self, area, command):
        """Wall time one run of the command spends in the calls that flush
        files to disk, as strace counts it; None without strace."""
        if not self.strace:
            return None
        fresh_dir(os.path.join(area, "dst"))
        summary = os.path.join(self.root, "strace.txt")
        with open(self.log, "ab") as console:
            traced = subprocess.run(
                [self.strace, "-f", "-w", "-c", "-o", summary,
                 "-e", "trace=fsync,fdatasync,syncfs,sync_file_range"] + command,
                cwd=area, stdin=subprocess.DEVNULL, stdout=console, stderr=console)
        if traced.returncode != 0:
            return None
        with open(summary) as text:
            total = re.search(r"^\s*[\d.]+\s+([\d.]+)\s+\d+\s+\d+\s+(\d+\s+)?total", text.read(), re.M)
        return float(total.group(1)) if total else 0.0

    def row(self, name, ours, theirs, goal):
        ratio = "%7.2f" % (ours / theirs) if theirs > 0 else "%7s" % "-"
        print("%-58s %9.3f %9.3f %s %8s" % (name, ours, theirs, ratio, goal), flush=True)

    def note(self, name, text):
        print("%-58s %s" % (name, text), flush=True)

    def flush_share(self, area, command, total):
        seconds = self.flush_seconds(area, command)
        if seconds is not None:
            self.note("  of which flushing to disk (one traced run)",
                      "%9.3f  %.0f%% of shelver's time" % (seconds, 100 * seconds / total))


def one_big_upload(bench):
    size = (32 if bench.quick else 256) * MiB
    area = bench.area("big")
    write_big_file(os.path.join(area, "src", "big.bin"), size)
    write_list(os.path.join(area, "src.dsc"), [("big.bin", size)])
    median = bench.alternate(area, {
        "shelver": shelver_pass(bench.program),
        "floor": ["sh", "-c", "cp --preserve=timestamps src/big.bin ref/BIG.BIN && sync -f ref"]})
    bench.row("one upload of %d MiB / cp --preserve=timestamps, sync -f" % (size // MiB),
              median["shelver"], median["floor"], "<= 1.05")
    bench.flush_share(area, shelver_pass(bench.program), median["shelver"])
    shutil.rmtree(area)


def many_small_uploads(bench):
    count = 500 if bench.quick else 5000
    area = bench.area("many")
    names = ["f%06d.zip" % i for i in range(count)]
    write_files(os.path.join(area, "src"), names, 4096)
    write_list(os.path.join(area, "src.dsc"), [(name, 4096) for name in names])
    median = bench.alternate(area, {
        "shelver": shelver_pass(bench.program),
        "floor": ["sh", "-c", "cp -p src/* ref/ && sync -f ref"]})
    bench.row("%d uploads of 4 KiB and their entries / cp -p, sync -f" % count,
              median["shelver"], median["floor"], "<= 1.2")
    bench.flush_share(area, shelver_pass(bench.program), median["shelver"])
    shutil.rmtree(area)


def search(bench):
    """The same list, the same matches and one file without an entry, in an
    upload directory with few and with many more files: what the extra files
    cost, against what listing them costs ls -f."""
    many = 10000 if bench.quick else 100000
    few, matches = 200, 200
    lines = 20000 if bench.quick else 200000
    area = bench.area("search")
    # Matched names are spread over the whole list; the file without an
    # entry keeps the scan reading to the list's end.
    step = lines // matches
    entries = [("e%07d.zip" % i, 100) for i in range(lines)]
    write_list(os.path.join(area, "src.dsc"), entries)
    matched = [entries[i * step][0] for i in range(matches)]
    write_files(os.path.join(area, "few"), matched + ["nolist.zip"], 100)
    shutil.copytree(os.path.join(area, "few"), os.path.join(area, "src"))
    extra = ["u%07d.zip" % i for i in range(many - few)]
    write_files(os.path.join(area, "src"), extra, 100)
    os.rename(os.path.join(area, "src"), os.path.join(area, "many"))

    def pass_over(directory):
        return [bench.program, directory, "src.dsc", "dst", "dst/files.dsc"]

    median = bench.alternate(area, {
        "shelver many": pass_over("many"), "shelver few": pass_over("few"),
        "ls many": ["ls", "-f", "many"], "ls few": ["ls", "-f", "few"]}, bench.runs * 2)
    bench.row("%d vs %d uploads, %d-line list: the extra time / ls -f" % (many, few, lines),
              median["shelver many"] - median["shelver few"], median["ls many"] - median["ls few"],
              "<= 2.0")
    bench.row("  shelver with %d / with %d" % (many, few),
              median["shelver many"], median["shelver few"], "")
    bench.row("  ls -f with %d / with %d" % (many, few), median["ls many"], median["ls few"], "")
    return area, os.path.join(area, "many")


def long_list(bench):
    """A pass reads its destination list to the list's first end mark before
    it appends: what a long list costs the pass, against reading it once."""
    size = (20 if bench.quick else 200) * MiB
    area = bench.area("long")
    write_files(os.path.join(area, "src"), ["a.zip"], 100)
    write_list(os.path.join(area, "src.dsc"), [("a.zip", 100)])
    line = header("OLD.ZIP", 1234, "listed before " + "d" * 32).encode()
    with open(os.path.join(area, "long.dsc"), "wb") as out:
        out.write(line * (size // len(line)))
    with open(os.path.join(area, "short.dsc"), "wb") as out:
        out.write(line)

    def pass_to(dest_list):
        return [bench.program, "src", "src.dsc", "dst", dest_list]

    median = bench.alternate(area, {
        "long": pass_to("long.dsc"), "short": pass_to("short.dsc"),
        "cat": ["sh", "-c", "cat long.dsc > /dev/null"], "none": ["true"]})
    bench.row("a %d MiB list vs a 1-line one: the extra time / cat of it" % (size // MiB),
              median["long"] - median["short"], median["cat"] - median["none"], "<= 2.0")
    shutil.rmtree(area)


def peak_memory(bench, uploads):
    """Peak resident memory of a pass over many found files and a long list."""
    lines = 100000 if bench.quick else 1000000
    area = bench.area("memory")
    os.symlink(uploads, os.path.join(area, "src"))
    write_list(os.path.join(area, "src.dsc"), [("e%07d.zip" % i, 100) for i in range(lines)])
    name = "peak resident memory, %d found files, %d-line list" % (len(os.listdir(uploads)), lines)
    # A child of this script would count the script's own pages as its peak:
    # GNU time, small itself, starts the program and reads its peak.
    if not os.access("/usr/bin/time", os.X_OK):
        bench.note(name, "skipped: needs GNU time (/usr/bin/time)")
    else:
        report = os.path.join(bench.root, "time.txt")
        fresh_dir(os.path.join(area, "dst"))
        run(["/usr/bin/time", "-f", "%M", "-o", report] + shelver_pass(bench.program), area,
            bench.log)
        with open(report) as text:
            peak = int(text.read().split()[-1])
        bench.note(name, "%9.1f MiB %17s" % (peak / 1024, "<= 24 MiB"))
    shutil.rmtree(area)


def external_command(bench):
    count = 100 if bench.quick else 1000
    area = bench.area("command")
    names = ["f%05d.zip" % i for i in range(count)]
    write_files(os.path.join(area, "src"), names, 1024)
    write_list(os.path.join(area, "src.dsc"), [(name, 1024) for name in names])
    with open(os.path.join(area, "scan.sh"), "w") as out:
        out.write("#!/bin/sh\n# stands in for a virus scanner\nexit 0\n")
    os.chmod(os.path.join(area, "scan.sh"), 0o755)
    # Settings mode, the only one that runs a command: the settings file
    # lies beside the program.
    os.makedirs(os.path.join(area, "board"))
    os.symlink(bench.program, os.path.join(area, "board", "shelver"))
    with open(os.path.join(area, "board", "SHELVER.CFG"), "w") as out:
        for value in ("src", "src.dsc", "dst", "dst/files.dsc", "scan.sh"):
            out.write(os.path.join(area, value) + "\n")
    median = bench.alternate(area, {
        "shelver": [os.path.join(area, "board", "shelver")],
        "floor": ["sh", "-c", 'for f in src/*; do ./scan.sh "$f"; cp -p "$f" ref/; done']})
    bench.row("%d uploads with a command / shell loop, command and cp -p" % count,
              median["shelver"], median["floor"], "<= 0.8")
    shutil.rmtree(area)


def shared_extents(bench):
    """A big upload on a file system whose copies can share their extents."""
    name = "one upload on XFS with shared extents / cp --reflink=always"
    mkfs = shutil.which("mkfs.xfs")
    if os.geteuid() != 0 or not mkfs:
        bench.note(name, "skipped: needs root and mkfs.xfs")
        return
    size = (64 if bench.quick else 1024) * MiB
    image = os.path.join(bench.root, "xfs.img")
    mount = os.path.join(bench.root, "xfs")
    os.makedirs(mount)
    with open(image, "wb") as out:
        out.truncate(size + 1024 * MiB)
    made = subprocess.run([mkfs, "-q", "-m", "reflink=1", image], capture_output=True)
    if made.returncode != 0 or subprocess.run(["mount", "-o", "loop", image, mount],
                                              capture_output=True).returncode != 0:
        bench.note(name, "skipped: no loop device could be mounted")
        return
    try:
        area = os.path.join(mount, "area")
        write_big_file(os.path.join(area, "src", "big.bin"), size)
        write_list(os.path.join(area, "src.dsc"), [("big.bin", size)])
        subprocess.run(["sync", "-f", area])
        clone = ["cp", "--reflink=always", "--preserve=timestamps", "src/big.bin", "ref/BIG.BIN"]
        median = bench.alternate(area, {
            "shelver": shelver_pass(bench.program),
            "floor": clone,
            "flushed floor": [clone, ["sync", "-f", "ref"]]})
        bench.row("one upload of %d MiB on XFS / cp --reflink=always" % (size // MiB),
                  median["shelver"], median["floor"], "<= 2.0")
        # The pass flushes its copy and its list before it ends; cp flushes
        # nothing, so a clone that is as durable costs sync -f more.
        bench.row("  / cp --reflink=always, then sync -f (as durable as the pass)",
                  median["shelver"], median["flushed floor"], "")
        bench.flush_share(area, shelver_pass(bench.program), median["shelver"])
        fresh_dir(os.path.join(area, "dst"))
        run(shelver_pass(bench.program), area, bench.log)
        extents = subprocess.run(["filefrag", "-v", os.path.join(area, "dst", "BIG.BIN")],
                                 capture_output=True, text=True).stdout
        shared = re.search(r"\bshared\b", extents) is not None
        bench.note("  the copy shares its extents (filefrag -v)", "yes" if shared else "NO")
    finally:
        subprocess.run(["umount", mount])
        os.remove(image)


def zeros_deflated(size):
    """Raw deflate data of size bytes of zeros (whole mebibytes) and their
    CRC-32: one mebibyte packed after a full flush, repeated, then an empty
    last block. Made at once, as a bomb costs its maker nothing."""
    chunk = bytes(MiB)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = packer.compress(chunk) + packer.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(size // MiB):
        crc = zlib.crc32(chunk, crc)
    return piece * (size // MiB) + b"\x03\x00", crc


def write_zip(path, members):
    """A ZIP of (name, packed, crc, size, method) members."""
    body, central = b"", b""
    for name, packed, crc, size, method in members:
        fields = struct.pack("<HHHHHIII", 20, 0, method, 0x6000, 0x1C65, crc, len(packed), size)
        central += (struct.pack("<IH", 0x02014B50, 20) + fields
                    + struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0, len(body)) + name)
        body += struct.pack("<I", 0x04034B50) + fields + struct.pack("<HH", len(name), 0) + name + packed
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                      len(body), 0)
    with open(path, "wb") as out:
        out.write(body + central + end)


class Zeros:
    """A file object of size zero bytes, read in pieces."""

    def __init__(self, size):
        self.left = size

    def read(self, size=-1):
        size = self.left if size < 0 else min(size, self.left)
        self.left -= size
        return bytes(size)


def bombs(bench):
    """Uploads without an entry that expand to a gigabyte, each shelved with
    --describe: the time and the peak memory of the pass, child included."""
    size = 1024 * MiB
    diz = b"Bomb test 1.0\r\nthe description after the zeros\r\n"
    area = bench.area("bomb")
    src = os.path.join(area, "src")
    os.makedirs(src)
    with open(os.path.join(area, "src.dsc"), "w") as out:
        out.write("no entries\r\n")
    zeros, crc = zeros_deflated(size)
    write_zip(os.path.join(src, "zipdiz.zip"), [(b"FILE_ID.DIZ", zeros, crc, size, 8)])
    write_zip(os.path.join(src, "zipskip.zip"),
              [(b"ZEROS.BIN", zeros, crc, size, 8), (b"FILE_ID.DIZ", diz, zlib.crc32(diz), len(diz), 0)])
    with tarfile.open(os.path.join(src, "tarskip.tgz"), "w:gz", compresslevel=1) as tar:
        member = tarfile.TarInfo("ZEROS.BIN")
        member.size = size
        tar.addfile(member, Zeros(size))
        member = tarfile.TarInfo("FILE_ID.DIZ")
        member.size = len(diz)
        tar.addfile(member, io.BytesIO(diz))
    cases = [("zipdiz.zip", "ZIP, its FILE_ID.DIZ 1 GiB of zeros"),
             ("zipskip.zip", "ZIP, 1 GiB of zeros before the FILE_ID.DIZ"),
             ("tarskip.tgz", "TAR.GZ, 1 GiB of zeros before the FILE_ID.DIZ")]
    if not os.access("/usr/bin/time", os.X_OK):
        bench.note("bombs with --describe", "skipped: needs GNU time (/usr/bin/time)")
        shutil.rmtree(area)
        return
    report = os.path.join(bench.root, "time.txt")
    one = os.path.join(area, "one")
    for upload, what in cases:
        # One upload at a time, moved in and out: a second link would keep
        # it from being shelved.
        fresh_dir(one)
        os.rename(os.path.join(src, upload), os.path.join(one, upload))
        fresh_dir(os.path.join(area, "dst"))
        run(["/usr/bin/time", "-f", "%e %M", "-o", report, bench.program, "--describe", "one",
             "src.dsc", "dst", "dst/files.dsc"], area, bench.log)
        with open(report) as text:
            seconds, peak = text.read().split()[-2:]
        shelved = os.path.exists(os.path.join(area, "dst", upload.upper()))
        os.rename(os.path.join(one, upload), os.path.join(src, upload))
        bench.note("bomb: " + what, "%9.3f s %8.1f MiB  %s  goal < 5 s, < 100 MiB"
                   % (float(seconds), int(peak) / 1024, "shelved" if shelved else "not found"))
    shutil.rmtree(area)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shelver")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scratch", default=None)
    parser.add_argument("--quick", action="store_true", help="small cases, for CI and a try")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="shelver-bench-", dir=args.scratch)
    bench = Bench(os.path.abspath(args.shelver), root, args.runs, args.quick)
    print("machine: %d cores; runs per command: %d; scratch: %s" % (os.cpu_count(), args.runs, root))
    print("%-58s %9s %9s %7s %8s" % ("case", "shelver s", "floor s", "ratio", "goal"))
    try:
        one_big_upload(bench)
        many_small_uploads(bench)
        long_list(bench)
        search_area, uploads = search(bench)
        peak_memory(bench, uploads)
        shutil.rmtree(search_area)
        external_command(bench)
        shared_extents(bench)
        bombs(bench)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
