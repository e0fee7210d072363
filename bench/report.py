#!/usr/bin/python3
"""Turns bench/out/results.tsv (written by bench/run.sh) into the markdown tables of the run.

Every comparison is a set of alternating pairs: the ratio of each pair (ours over the tool's side of
the same pair), then their median and range; a goal counts as met when the median meets it. The
goals first, then the other comparisons, then every step and side with its median wall time, peak
RSS and longest pump gap.
"""

import csv
import os
import statistics
import sys

MIB = 1048576
# The install's tool side is the sum of these phases; its sync is shown apart.
TOOL_ROAD = ("unzip", "cp", "rm")


def num(value):
    return None if value in ("-", "", None) else float(value)


def load(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def set_order(name):
    return (name[0], int(name[1:]) if name[1:].isdigit() else 0)


def set_label(name):
    mib = int(name[1:]) if name[1:].isdigit() else 0
    size = "%g GiB" % (mib / 1024) if mib >= 1024 else "%d MiB" % mib
    return "%s %s" % (name[0], size)


class Results:
    def __init__(self, rows):
        self.rows = rows

    def select(self, **what):
        return [r for r in self.rows if all(r[k] == v for k, v in what.items())]

    def sets(self):
        return sorted({r["set"] for r in self.rows}, key=set_order)

    def pairs(self, set_, step, ref):
        """{pair: (ours wall, tool-side wall, tool side + sync wall)} of the complete pairs."""
        by_pair = {}
        for r in self.select(set=set_, step=step, ref=ref):
            by_pair.setdefault(r["pair"], []).append(r)
        out = {}
        for pair, rs in by_pair.items():
            ours = [num(r["wall_s"]) for r in rs if r["side"] == "ours"]
            tool = [num(r["wall_s"]) for r in rs if r["side"] not in ("ours", "sync")]
            sync = [num(r["wall_s"]) for r in rs if r["side"] == "sync"]
            if ours and tool and None not in ours + tool:
                out[pair] = (ours[0], sum(tool), sum(tool) + sum(s for s in sync if s is not None))
        return out

    def ratios(self, set_, step, ref, throughput=False, with_sync=False):
        values = []
        for ours, tool, tool_sync in self.pairs(set_, step, ref).values():
            other = tool_sync if with_sync else tool
            if throughput:
                values.append(other / ours if ours else None)
            else:
                values.append(ours / other if other else None)
        return [v for v in values if v is not None]

    def bytes_ratios(self, set_, ref):
        values = []
        by_pair = {}
        for r in self.select(set=set_, step="archive", ref=ref):
            by_pair.setdefault(r["pair"], {})[r["side"] == "ours"] = num(r["bytes"])
        for sides in by_pair.values():
            if sides.get(True) and sides.get(False):
                values.append(sides[True] / sides[False])
        return values

    def peak(self, field, **what):
        values = [num(r[field]) for r in self.select(**what) if num(r[field]) is not None]
        return max(values) if values else None


def summary(values, fmt):
    if not values:
        return None
    median = statistics.median(values)
    text = fmt % median
    if len(values) > 1 and min(values) != max(values):
        text += " (%s–%s)" % (fmt % min(values), fmt % max(values))
    return median, text


def main():
    out = sys.argv[1]
    res = Results(load(os.path.join(out, "results.tsv")))
    goals, others = [], []

    def ratio(table, what, set_, values, limit, higher_is_better=False, fmt="%.3f"):
        s = summary(values, fmt)
        if s is None:
            return
        median, text = s
        ok = (lambda v: v >= limit) if higher_is_better else (lambda v: v <= limit)
        missed = sum(1 for v in values if not ok(v))
        if not ok(median):
            met = "**no**"
        elif missed:
            met = "yes (median; %d of %d pairs miss)" % (missed, len(values))
        else:
            met = "yes"
        target = ("≥ " if higher_is_better else "≤ ") + "%g x" % limit
        table.append((what, set_label(set_), text + " x", str(len(values)), target, met))

    def limit(table, what, set_, value, bound, unit, fmt="%.1f"):
        if value is None:
            return
        table.append((what, set_label(set_), (fmt % value) + " " + unit, "-", "≤ %g %s" % (bound, unit),
                      "yes" if value <= bound else "**no**"))

    sets = res.sets()
    for set_ in sets:
        ratio(goals, "archive build / zip -6", set_, res.ratios(set_, "archive", "zip6"), 0.15)
        ratio(goals, "archive size / zip -6", set_, res.bytes_ratios(set_, "zip6"), 1.005, fmt="%.4f")
        ratio(goals, "archive build / pigz -6 of the large file", set_, res.ratios(set_, "archive", "pigz"), 1.0)
        ratio(goals, "install / unzip -o + cp -a + rm -rf", set_, res.ratios(set_, "install", "tools"), 0.5)
    ftp_steps = sorted({r["step"] for r in res.rows if r["step"].startswith(("put-", "get-"))},
                       key=lambda step: (not step.startswith("put-"), step))
    for step in ftp_steps:
        for set_ in sets:
            kind, server = step.split("-", 1)
            what = "FTP %s throughput / curl, %s" % (kind, "ProFTPD" if server == "proftpd" else "test peer")
            ratio(goals, what, set_, res.ratios(set_, step, "curl", throughput=True), 1.0, higher_is_better=True)
    for set_ in sets:
        for step, what in (("archive", "archive build"), ("install", "install")):
            rss = res.peak("rss_kib", set=set_, step=step, side="ours")
            limit(goals, "peak RSS, " + what, set_, None if rss is None else rss / 1024, 64, "MiB")
    for set_ in sets:
        gaps = [r for r in res.rows if r["set"] == set_ and r["side"] == "ours" and num(r["gap_ms"]) is not None
                and not r["step"].startswith("install:")]
        steps = sorted({r["step"].split("-")[0] for r in gaps})
        if gaps:
            limit(goals, "longest pump gap (%s)" % ", ".join(steps), set_, max(num(r["gap_ms"]) for r in gaps), 100, "ms")

    for set_ in sets:
        ratio(others, "archive build / 7z -mmt=on -mx=5", set_, res.ratios(set_, "archive", "7z"), 1.0)
        ratio(others, "archive build / zip -0 (the store-only floor)", set_, res.ratios(set_, "archive", "zip0"), 1.0)
        ratio(others, "archive size / 7z -mx=5", set_, res.bytes_ratios(set_, "7z"), 1.02, fmt="%.4f")
        ratio(others, "install / unzip -o + cp -a + rm -rf + sync", set_,
              res.ratios(set_, "install", "tools", with_sync=True), 0.5)

    machine = ""
    if os.path.exists(os.path.join(out, "machine.txt")):
        machine = open(os.path.join(out, "machine.txt")).read().strip().replace("machine: ", "", 1)
    print("Machine: " + machine.replace("\n", "; "))
    print()
    print("Goals (ratios of alternating pairs: median, then the range; met by the median):")
    print()
    print("| goal | database | value | pairs | target | met |")
    print("|---|---|---|---|---|---|")
    for row in goals:
        print("| %s |" % " | ".join(row))
    if others:
        print()
        print("Other comparisons:")
        print()
        print("| comparison | database | value | pairs |")
        print("|---|---|---|---|")
        for row in others:
            print("| %s |" % " | ".join(row[:4]))

    print()
    print("| database | step | against | side | runs | median wall s | range s | peak RSS MiB | longest gap ms | MiB/s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    keys = []
    for r in res.rows:
        key = (r["set"], r["step"], r["ref"], r["side"])
        if key not in keys:
            keys.append(key)
    keys.sort(key=lambda k: set_order(k[0]))  # stable: steps stay in the order they ran
    for key in keys:
        rs = res.select(set=key[0], step=key[1], ref=key[2], side=key[3])
        walls = [num(r["wall_s"]) for r in rs if num(r["wall_s"]) is not None]
        rss = res.peak("rss_kib", set=key[0], step=key[1], ref=key[2], side=key[3])
        gap = res.peak("gap_ms", set=key[0], step=key[1], ref=key[2], side=key[3])
        size = num(rs[0]["bytes"])
        wall = statistics.median(walls) if walls else None
        rate = "-"
        if key[1].startswith(("put-", "get-")) and size and wall:
            rate = "%.0f" % (size / MIB / wall)
        print("| %s | %s | %s | %s | %d | %s | %s | %s | %s | %s |" % (
            set_label(key[0]), key[1], key[2], key[3], len(rs),
            "-" if wall is None else "%.2f" % wall,
            "-" if len(walls) < 2 else "%.2f–%.2f" % (min(walls), max(walls)),
            "-" if rss is None else "%.1f" % (rss / 1024),
            "-" if gap is None else "%.1f" % gap, rate))

    sizes = []
    for set_ in sets:
        named = {}
        for r in res.select(set=set_, step="archive"):
            if num(r["bytes"]) is not None:
                named.setdefault("ours.zip" if r["side"] == "ours" else {"pigz": "pigz .gz of the large file"}.get(
                    r["side"], r["side"] + ".zip"), int(num(r["bytes"])))
        if named:
            sizes.append("%s: %s" % (set_label(set_), ", ".join("%s %d" % kv for kv in named.items())))
    if sizes:
        print()
        print("Archive sizes (bytes):")
        print()
        for line in sizes:
            print("- " + line)
    checks = os.path.join(out, "checks.txt")
    if os.path.exists(checks) and os.path.getsize(checks):
        print()
        for line in open(checks):
            print("- " + line.strip())


if __name__ == "__main__":
    main()
