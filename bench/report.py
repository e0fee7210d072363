#!/usr/bin/python3
"""Turns bench/out/results.tsv (written by bench/run.sh) into the markdown table of the run.

Per step and side: the best wall time of the runs, the highest peak RSS, the longest pump gap.
Ratios first, each against its target.
"""

import csv
import os
import sys


def load(path):
    rows = {}
    with open(path) as f:
        for r in csv.DictReader(f, delimiter="\t"):
            rows.setdefault((r["step"], r["side"]), []).append(r)
    return rows


def num(value):
    return None if value in ("-", "", None) else float(value)


def main():
    out = sys.argv[1]
    rows = load(os.path.join(out, "results.tsv"))

    def best(step, side):
        values = [num(r["wall_s"]) for r in rows.get((step, side), []) if num(r["wall_s"]) is not None]
        return min(values) if values else None

    def peak(step, side, field):
        values = [num(r[field]) for r in rows.get((step, side), []) if num(r[field]) is not None]
        return max(values) if values else None

    sizes = {}
    if os.path.exists(os.path.join(out, "sizes.txt")):
        for line in open(os.path.join(out, "sizes.txt")):
            name, size = line.split()
            sizes[name] = int(size)

    ratios = []  # (what, value, target text, met)

    def ratio(what, a, b, limit, higher_is_better=False, fmt="%.2f x"):
        if a is None or b is None or b == 0:
            return
        value = a / b
        met = value >= limit if higher_is_better else value <= limit
        ratios.append((what, fmt % value, ("≥ " if higher_is_better else "≤ ") + ("%g x" % limit), met))

    ratio("archive build wall / zip -6", best("archive", "ours"), best("archive", "zip"), 1.0)
    ratio("archive build wall / zip -6 (parallel goal)", best("archive", "ours"), best("archive", "zip"), 0.2)
    ratio("archive build wall / 7z -mmt=on -mx=5", best("archive", "ours"), best("archive", "7z"), 1.0)
    ratio("archive size / zip -6", sizes.get("ours.zip"), sizes.get("zip.zip"), 1.02, fmt="%.4f x")
    ratio("archive size / 7z -mx=5", sizes.get("ours.zip"), sizes.get("7z.zip"), 1.02, fmt="%.4f x")
    rss = peak("archive", "ours", "rss_kib")
    if rss is not None:
        ratios.append(("archive build peak RSS", "%.1f MiB" % (rss / 1024), "≤ 64 MiB", rss <= 64 * 1024))
        quarter = peak("archive-quarter", "ours", "rss_kib")
        if quarter:
            ratios.append(
                ("archive build peak RSS, full / quarter database", "%.2f x" % (rss / quarter),
                 "flat (≤ 1.25 x)", rss / quarter <= 1.25)
            )
    # Throughput is bytes over time: ours / curl is curl's time over ours.
    for step in ("put", "get"):
        ratio("FTP %s throughput / curl" % step, best(step, "curl"), best(step, "ours"), 0.95, True)
    ratio("extraction wall / unzip -o -q", best("extract", "ours"), best("extract", "unzip"), 0.5)
    unzip_cp = None
    if best("extract", "unzip") is not None and best("route", "cp") is not None:
        unzip_cp = best("extract", "unzip") + best("route", "cp")
    ratio("extraction + routing wall / unzip + cp", best("install", "ours"), unzip_cp, 1.1)
    if unzip_cp is not None and best("route-sync", "sync") is not None:
        ratio("extraction + routing wall / unzip + cp + sync", best("install", "ours"),
              unzip_cp + best("route-sync", "sync"), 1.1)
    rss = peak("install", "ours", "rss_kib")
    if rss is not None:
        ratios.append(("extraction + routing peak RSS", "%.1f MiB" % (rss / 1024), "≤ 256 MiB", rss <= 256 * 1024))
    for step, what in (("archive", "archive build"), ("put", "FTP put"), ("get", "FTP get"),
                       ("extract", "extraction"), ("route", "routing")):
        gap = peak(step, "ours", "gap_ms")
        if gap is not None:
            ratios.append(("longest pump gap, " + what, "%.1f ms" % gap, "≤ 100 ms", gap <= 100))

    machine = open(os.path.join(out, "machine.txt")).read().strip() if os.path.exists(
        os.path.join(out, "machine.txt")) else ""
    print("Machine: " + machine.replace("machine: ", "", 1))
    print()
    print("| measure | value | target | met |")
    print("|---|---|---|---|")
    for what, value, target, met in ratios:
        print("| %s | %s | %s | %s |" % (what, value, target, "yes" if met else "**no**"))
    print()
    print("| step | side | runs | best wall s | peak RSS MiB | longest gap ms | MiB/s |")
    print("|---|---|---|---|---|---|---|")
    for (step, side), rs in rows.items():
        wall = best(step, side)
        rss = peak(step, side, "rss_kib")
        gap = peak(step, side, "gap_ms")
        size = num(rs[0]["bytes"])
        print("| %s | %s | %d | %.2f | %s | %s | %s |" % (
            step, side, len(rs), wall,
            "-" if rss is None else "%.1f" % (rss / 1024),
            "-" if gap is None else "%.1f" % gap,
            "-" if size is None or not wall else "%.0f" % (size / 1048576 / wall)))
    if sizes:
        print()
        print("Archive sizes: " + ", ".join("%s %d bytes" % (k, v) for k, v in sizes.items()))
    checks = os.path.join(out, "checks.txt")
    if os.path.exists(checks):
        print()
        for line in open(checks):
            print("- " + line.strip())


if __name__ == "__main__":
    main()
