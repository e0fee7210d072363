#!/usr/bin/python3
"""Makes a synthetic Callbook 5 database for the benchmarks.

<root>/config holds DBConfig.config and a few small settings files, <root>/product the server's ini
file, <root>/data the data files, in one of two shapes:
  A  --files data files of widely varying sizes, as real tables are: half the bytes text-like log
     records that deflate to about a third, half random bytes that do not;
  B  what a real server's data folder looks like: one main data file of 8 KiB record pages
     (binary fields, padded text, some free space: it deflates to about 29 % with zlib level 6)
     and 16 small files beside it (indexes, a log, two blobs).
The same seed gives the same database. <root>/files.txt lists every file, in packing order,
relative to "/".
"""

import argparse
import os
import random
import struct

NAMES = "Anna Bert Carla Dieter Erik Frida Gustav Hanna Ivan Jana Karl Lena Marco Nora Otto Petra".split()
CITIES = "Aachen Bergen Cork Delft Essen Faro Graz Haarlem Izmir Jena Kiel Lyon Malmo Nancy Oulu Porto".split()
MODES = "CW SSB FT8 FT4 RTTY PSK31 AM FM".split()
BANDS = ["160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m", "2m"]
BLOCK = 1 << 20
PAGE = 8192
CALLS = ["DL", "G", "F", "EA", "I", "OH", "SM", "PA", "OE", "ON"]


def text_pool(rng, size):
    out, n = [], 0
    serial = 0
    while n < size:
        serial += 1
        call = "%s%d%s" % (
            rng.choice(CALLS),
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


def record_page(rng, serial):
    """One 8 KiB page of fixed-layout records, filled to 85-100 %; returns it and the next serial."""
    page = bytearray(PAGE)
    fill = (PAGE - 16) * rng.uniform(0.85, 1.0)
    pos, count = 24, 0
    while True:
        call = "%s%d%s" % (rng.choice(CALLS), rng.randrange(10),
                           "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randrange(2, 4))))
        name = "%s %sson" % (rng.choice(NAMES), rng.choice(NAMES))
        note = "QSL via bureau" if rng.random() < 0.3 else ""
        record = struct.pack("<IIIHBBf", serial, 1700000000 + rng.randrange(40000000), rng.randrange(100000),
                             rng.randrange(len(BANDS)), rng.randrange(len(MODES)), rng.randrange(60),
                             rng.uniform(1.8, 148.0))
        record += (call.encode().ljust(12, b"\0") + name.encode().ljust(24, b" ")
                   + rng.choice(CITIES).encode().ljust(16, b" ") + note.encode().ljust(16, b"\0"))
        if pos + len(record) > fill:
            break
        page[pos : pos + len(record)] = record
        pos += len(record)
        serial += 1
        count += 1
    struct.pack_into("<IIQHH", page, 0, 0, rng.getrandbits(32), rng.getrandbits(48), 0, count)
    return page, serial


def page_pool(rng, size):
    pages, serial = [], 1
    for _ in range(size // PAGE):
        page, serial = record_page(rng, serial)
        pages.append(page)
    return b"".join(pages)


def write_pages(path, size, rng, pool):
    """Pages drawn a megabyte at a time from the pool, each stamped with its own page number."""
    with open(path, "wb") as f:
        number, left = 0, size
        while left > 0:
            n = min(left, BLOCK)
            start = rng.randrange((len(pool) - BLOCK) // PAGE) * PAGE
            chunk = bytearray(pool[start : start + n])
            for offset in range(0, n - 3, PAGE):
                struct.pack_into("<I", chunk, offset, number)
                number += 1
            f.write(chunk)
            left -= n


def shape_a(rng, data, size_mib, files):
    # Log-normal weights: a few large tables, many small ones; half the bytes of each kind.
    half = size_mib * BLOCK // 2
    kinds = ["text", "random"] * (files // 2) + ["text"] * (files % 2)
    weights = [rng.lognormvariate(0, 1.2) for _ in kinds]
    sizes = []
    for kind in ("text", "random"):
        total = sum(w for w, k in zip(weights, kinds) if k == kind)
        sizes += [(i, int(half * w / total)) for i, (w, k) in enumerate(zip(weights, kinds)) if k == kind]
    sizes.sort()

    pool = text_pool(rng, 8 * BLOCK)
    paths = []
    for i, size in sizes:
        kind = kinds[i]
        path = os.path.join(data, "T%03d_%s.cb5" % (i, "log" if kind == "text" else "blob"))
        if kind == "text":
            write_text(path, size, rng, pool)
        else:
            write_random(path, size)
        paths.append(path)
    return paths


def shape_b(rng, data, size_mib):
    pool = page_pool(rng, 16 * BLOCK)
    text = text_pool(rng, 2 * BLOCK)
    # Small files beside the main one: a dozen indexes of pages, a log, two blobs (8 KiB to 4 MiB).
    small = [("I%02d_index.cb5" % i, "pages", PAGE * max(1, int(rng.lognormvariate(4.5, 1.3)) % 512))
             for i in range(13)]
    small += [("Server_log.txt", "text", 3 * BLOCK // 2), ("B00_blob.cb5", "random", 700 * 1024),
              ("B01_blob.cb5", "random", 96 * 1024)]
    main_size = size_mib * BLOCK - sum(size for _, _, size in small)
    if main_size < 4 * BLOCK:
        raise SystemExit("shape B needs at least 32 MiB")
    paths = []
    for name, kind, size in small + [("Callbook5_main.cb5", "pages", main_size)]:
        path = os.path.join(data, name)
        if kind == "pages":
            write_pages(path, size, rng, pool)
        elif kind == "text":
            write_text(path, size, rng, text)
        else:
            write_random(path, size)
        paths.append(path)
    return paths


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--shape", choices=("A", "B"), default="A")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=300, help="data files of shape A")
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

    if args.shape == "A":
        data_files = shape_a(rng, folders["data"], args.size_mib, args.files)
    else:
        data_files = shape_b(rng, folders["data"], args.size_mib)

    listed = [os.path.join(folders["config"], n) for n in sorted(settings)]
    listed += sorted(data_files)
    listed.append(os.path.join(folders["product"], "Callbook5Server.ini"))
    with open(os.path.join(root, "files.txt"), "w") as f:
        for path in listed:
            f.write(path.lstrip("/") + "\n")


if __name__ == "__main__":
    main()
