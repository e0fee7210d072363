#!/usr/bin/python3
"""Makes a synthetic Callbook 5 database for the benchmarks.

<root>/config holds DBConfig.config and a few small settings files, <root>/data the data files
(half the bytes text-like log records that deflate well, half random bytes that do not), and
<root>/product the server's ini file. Sizes vary widely, as real tables do; the same seed gives
the same database. <root>/files.txt lists every file, in packing order, relative to "/".
"""

import argparse
import os
import random

NAMES = "Anna Bert Carla Dieter Erik Frida Gustav Hanna Ivan Jana Karl Lena Marco Nora Otto Petra".split()
CITIES = "Aachen Bergen Cork Delft Essen Faro Graz Haarlem Izmir Jena Kiel Lyon Malmo Nancy Oulu Porto".split()
MODES = "CW SSB FT8 FT4 RTTY PSK31 AM FM".split()
BANDS = ["160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m", "2m"]
BLOCK = 1 << 20


def text_pool(rng, size):
    out, n = [], 0
    serial = 0
    while n < size:
        serial += 1
        call = "%s%d%s" % (
            rng.choice(["DL", "G", "F", "EA", "I", "OH", "SM", "PA", "OE", "ON"]),
            rng.randrange(10),
            "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randrange(2, 4))),
        )
        line = "%09d|%s|%s %s|%s|2024-%02d-%02d %02d:%02d:%02d|%s|%s|%.3f|%+d|%d|%s\r\n" % (
            serial,
            call,
            rng.choice(NAMES),
            rng.choice(NAMES) + "son",
            rng.choice(CITIES),
            rng.randrange(1, 13),
            rng.randrange(1, 29),
            rng.randrange(24),
            rng.randrange(60),
            rng.randrange(60),
            rng.choice(BANDS),
            rng.choice(MODES),
            rng.uniform(1.8, 148.0),
            rng.randrange(-24, 10),
            rng.randrange(1, 100000),
            "QSL via bureau" if rng.random() < 0.3 else "",
        )
        out.append(line)
        n += len(line)
    return "".join(out).encode("ascii")


def write_text(path, size, rng, pool):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, BLOCK)
            start = rng.randrange(len(pool) - n)
            f.write(pool[start : start + n])
            left -= n


def write_random(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 4 * BLOCK)
            f.write(os.urandom(n))
            left -= n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--seed", type=int, default=5)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    root = os.path.abspath(args.root)
    folders = {name: os.path.join(root, name) for name in ("config", "data", "product")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)

    settings = {
        "DBConfig.config": "<?xml version=\"1.0\"?>\r\n<DBConfig><Database Name=\"Callbook5\"/></DBConfig>\r\n",
        "Callbook5.cfg": "[Database]\r\nPageSize=8192\r\n",
        "Users.cfg": "[Users]\r\nCount=3\r\n",
    }
    for name, text in settings.items():
        with open(os.path.join(folders["config"], name), "w", newline="") as f:
            f.write(text)
    with open(os.path.join(folders["product"], "Callbook5Server.ini"), "w", newline="") as f:
        f.write("[Server]\r\nPort=3050\r\n")

    # Log-normal weights: a few large tables, many small ones; half the bytes of each kind.
    half = args.size_mib * BLOCK // 2
    kinds = ["text", "random"] * (args.files // 2) + ["text"] * (args.files % 2)
    weights = [rng.lognormvariate(0, 1.2) for _ in kinds]
    sizes = []
    for kind in ("text", "random"):
        total = sum(w for w, k in zip(weights, kinds) if k == kind)
        sizes += [(i, int(half * w / total)) for i, (w, k) in enumerate(zip(weights, kinds)) if k == kind]
    sizes.sort()

    pool = text_pool(rng, 8 * BLOCK)
    data_files = []
    for i, size in sizes:
        kind = kinds[i]
        name = "T%03d_%s.cb5" % (i, "log" if kind == "text" else "blob")
        path = os.path.join(folders["data"], name)
        if kind == "text":
            write_text(path, size, rng, pool)
        else:
            write_random(path, size)
        data_files.append(path)

    listed = [os.path.join(folders["config"], n) for n in sorted(settings)]
    listed += sorted(data_files)
    listed.append(os.path.join(folders["product"], "Callbook5Server.ini"))
    with open(os.path.join(root, "files.txt"), "w") as f:
        for path in listed:
            f.write(path.lstrip("/") + "\n")


if __name__ == "__main__":
    main()
