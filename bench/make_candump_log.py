"""Writes a candump log for the replay benchmarks: FRAMES frames on can0 and
can1, standard and extended identifiers half and half, 0 to 8 data bytes,
50 to 500 microseconds apart.  Usage: make_candump_log.py FILE FRAMES"""
import random
import sys


def main():
    path, frames = sys.argv[1], int(sys.argv[2])
    rng = random.Random(9)
    t = 1734264000.0
    with open(path, "w") as f:
        lines = []
        for i in range(frames):
            t += rng.randint(50, 500) / 1e6
            if rng.random() < 0.5:
                ident = "%03X" % rng.randrange(0x800)
            else:
                ident = "%08X" % rng.randrange(0x20000000)
            data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 8))).hex().upper()
            lines.append("(%.6f) can%d %s#%s\n" % (t, i % 2, ident, data))
            if len(lines) == 10000:
                f.writelines(lines)
                lines = []
        f.writelines(lines)


if __name__ == "__main__":
    main()
