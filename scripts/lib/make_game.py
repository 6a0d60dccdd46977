#!/usr/bin/env python3
"""Generated game folders for the demo and the benchmarks: deterministic (seeded),
mixed sizes, partly compressible, laid out like a game client folder.

  make_game.py demo DIR [--mb 300] [--seed 1]     init.lua, client executables, data folders
  make_game.py mixed DIR --mb 512 --files 2000    a release of the given size and file count
  make_game.py small DIR --files 20000            many small files
  make_game.py big FILE --mb 256                  one incompressible file
  make_game.py next DIR [--seed 2]                edits a demo folder into its next version
                                                  (changed, added and removed files) and
                                                  prints what it did
  make_game.py insert FILE --bytes 4096           inserts random bytes in the middle of FILE
"""
import argparse
import os
import random
import sys

MIB = 1024 * 1024
WORDS = (b"sprite item creature spell outfit mount tile house npc quest door depot rune potion "
         b"local function end return if then else for in pairs ipairs true false nil self "
         b"g_game g_ui g_resources connect modules widget onClick onText setVisible").split()


class Source:
    """Seeded bytes: random (does not compress) and text-like (compresses about 3:1)."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        # One block of text-like bytes; files take slices of it at random offsets, which
        # keeps them compressible without repeating within deflate's window.
        words = [self.rng.choice(WORDS) for _ in range(300000)]
        parts = []
        for i, w in enumerate(words):
            parts.append(w)
            parts.append(b"\n" if i % 11 == 10 else b" ")
            if i % 7 == 3:
                parts.append(str(self.rng.randrange(100000)).encode())
                parts.append(b" ")
        self.text = b"".join(parts)

    def random(self, size):
        return self.rng.randbytes(size)

    def textlike(self, size):
        out = bytearray()
        while len(out) < size:
            start = self.rng.randrange(len(self.text) - 4096)
            piece = self.text[start:start + min(size - len(out), self.rng.randrange(2048, 65536))]
            out += piece
            if self.rng.random() < 0.2:
                out += self.rng.randbytes(min(64, max(0, size - len(out))))
        return bytes(out[:size])

    def mixed(self, size, compressible=0.5):
        if size < 65536:
            return self.textlike(size) if self.rng.random() < compressible else self.random(size)
        out = bytearray()
        while len(out) < size:
            n = min(size - len(out), self.rng.randrange(65536, 1048576))
            out += self.textlike(n) if self.rng.random() < compressible else self.random(n)
        return bytes(out)

    def executable(self, size):
        # An "MZ" image: header, code (random) and resources (partly text).
        head = b"MZ" + bytes(62)
        return head + self.random(size * 3 // 4) + self.textlike(size - 64 - size * 3 // 4)


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def demo(args):
    src = Source(args.seed)
    root, total = args.dir, args.mb * MIB
    write(root, "init.lua", b"-- ORV Kelvane client start-up\ndofile('modules/client/init.lua')\n"
          b"g_app.setName('ORV Kelvane')\nmodules.load()\n")
    write(root, "otclient_dx.exe", src.executable(12 * MIB))
    write(root, "otclient_gl.exe", src.executable(11 * MIB))
    write(root, "launcher.ini.example", b"renderer=dx\nautostart=1\n")
    left = total - 23 * MIB
    # Sprites and music: large and incompressible; maps and things: compressible.
    plan = [("data/sprites/pack%02d.spr", 8, 0.40, 0.0), ("data/music/theme%02d.ogg", 10, 0.15, 0.0),
            ("data/maps/region%02d.otbm", 6, 0.25, 0.9), ("data/things/set%02d.dat", 40, 0.15, 0.6)]
    for pattern, count, share, compressible in plan:
        for i in range(count):
            write(root, pattern % i, src.mixed(int(left * share / count), compressible))
    for m in range(24):
        for s in range(12):
            size = src.rng.randrange(800, 40000)
            write(root, "modules/mod_%02d/script%02d.lua" % (m, s), src.textlike(size))
        write(root, "modules/mod_%02d/layout.otui" % m, src.textlike(src.rng.randrange(2000, 20000)))
    write(root, "data/empty.dat", b"")


def next_version(args):
    src = Source(args.seed)
    root = args.dir
    done = []

    def patch(rel, count, size):
        path = os.path.join(root, rel)
        data = bytearray(open(path, "rb").read())
        for _ in range(count):
            at = src.rng.randrange(0, len(data) - size)
            data[at:at + size] = src.random(size)
        open(path, "wb").write(bytes(data))
        done.append(("changed", rel, "%d bytes rewritten in %d places" % (count * size, count)))

    def rebuild(rel, count):
        # A recompiled program: a few bytes (addresses, offsets) differ all over its code,
        # so nearly every chunk is new while almost every byte is old.
        path = os.path.join(root, rel)
        data = bytearray(open(path, "rb").read())
        code = len(data) * 3 // 4
        for i in range(count):
            at = 64 + (code - 64) * i // count + src.rng.randrange(0, 64)
            data[at:at + 4] = src.random(4)
        open(path, "wb").write(bytes(data))
        done.append(("changed", rel, "rebuilt: %d addresses changed all over its code" % count))

    patch("otclient_dx.exe", 6, 4096)
    rebuild("otclient_gl.exe", 3000)
    path = os.path.join(root, "data/maps/region03.otbm")
    data = open(path, "rb").read()
    open(path, "wb").write(data[:len(data) // 2] + src.textlike(65536) + data[len(data) // 2:])
    done.append(("changed", "data/maps/region03.otbm", "64 KiB inserted in the middle"))
    size = os.path.getsize(os.path.join(root, "data/sprites/pack05.spr"))
    write(root, "data/sprites/pack05.spr", src.random(size))
    done.append(("changed", "data/sprites/pack05.spr", "all new content"))
    for m in (2, 7, 11):
        rel = "modules/mod_%02d/script04.lua" % m
        write(root, rel, src.textlike(src.rng.randrange(2000, 30000)))
        done.append(("changed", rel, "rewritten"))
    write(root, "data/music/event-theme.ogg", src.random(6 * MIB))
    done.append(("added", "data/music/event-theme.ogg", "6 MiB"))
    for s in range(3):
        rel = "modules/mod_events/script%02d.lua" % s
        write(root, rel, src.textlike(src.rng.randrange(2000, 20000)))
        done.append(("added", rel, ""))
    for rel in ("data/things/set07.dat", "modules/mod_05/script09.lua", "launcher.ini.example"):
        os.remove(os.path.join(root, rel))
        done.append(("removed", rel, ""))
    for kind, rel, note in done:
        print(("   %-8s %-36s %s" % (kind, rel, note)).rstrip())


def mixed(args):
    src = Source(args.seed)
    total, n = args.mb * MIB, args.files
    # Log-uniform sizes from 1 KiB to 32 MiB, scaled to the total.
    raw = [2 ** src.rng.uniform(10, 25) for _ in range(n)]
    scale = total / sum(raw)
    sizes = [max(1, int(r * scale)) for r in raw]
    sizes[-1] += total - sum(sizes)
    for i, size in enumerate(sizes):
        folder = ("data/sprites", "data/maps", "data/things", "modules/mod_%02d" % (i % 40))[i % 4]
        write(args.dir, "%s/file%05d.bin" % (folder, i), src.mixed(size, 0.4))
    write(args.dir, "init.lua", b"dofile('modules/client/init.lua')\n")


def small(args):
    src = Source(args.seed)
    for i in range(args.files):
        write(args.dir, "modules/m%03d/f%05d.lua" % (i % 200, i), src.textlike(src.rng.randrange(200, 4000)))


def big(args):
    src = Source(args.seed)
    with open(args.file, "wb") as f:
        for _ in range(args.mb):
            f.write(src.random(MIB))


def insert(args):
    src = Source(args.seed)
    data = open(args.file, "rb").read()
    middle = len(data) // 2
    open(args.file, "wb").write(data[:middle] + src.random(args.bytes) + data[middle:])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("demo"); p.add_argument("dir"); p.add_argument("--mb", type=int, default=300)
    p.add_argument("--seed", type=int, default=1); p.set_defaults(run=demo)
    p = sub.add_parser("next"); p.add_argument("dir"); p.add_argument("--seed", type=int, default=2)
    p.set_defaults(run=next_version)
    p = sub.add_parser("mixed"); p.add_argument("dir"); p.add_argument("--mb", type=int, required=True)
    p.add_argument("--files", type=int, required=True); p.add_argument("--seed", type=int, default=3)
    p.set_defaults(run=mixed)
    p = sub.add_parser("small"); p.add_argument("dir"); p.add_argument("--files", type=int, required=True)
    p.add_argument("--seed", type=int, default=4); p.set_defaults(run=small)
    p = sub.add_parser("big"); p.add_argument("file"); p.add_argument("--mb", type=int, required=True)
    p.add_argument("--seed", type=int, default=5); p.set_defaults(run=big)
    p = sub.add_parser("insert"); p.add_argument("file"); p.add_argument("--bytes", type=int, required=True)
    p.add_argument("--seed", type=int, default=6); p.set_defaults(run=insert)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    sys.exit(main())
