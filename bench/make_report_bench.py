"""Writes the --report benchmark's database and log: DBC_FILE with 10
messages of 4 signals each on HS CAN, and LOG_FILE with FRAMES frames on
HS_CAN, 1 in 10 of identifiers the database does not know, 100 to 400
microseconds apart, the signals moving as ramps, sines and noise with
spikes.  Usage: make_report_bench.py DBC_FILE LOG_FILE FRAMES"""
import math
import random
import sys


def main():
    dbc_path, log_path, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ids = [0x100 + 16 * i for i in range(10)]
    with open(dbc_path, "w") as f:
        f.write('VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: Bench\n\n')
        for i, ident in enumerate(ids):
            f.write("BO_ %d Bench%d: 8 Bench\n" % (ident, i))
            f.write(' SG_ Ramp%d : 0|16@1+ (0.1,0) [0|6553.5] "km/h" Vector__XXX\n' % i)
            f.write(' SG_ Wave%d : 16|16@1- (0.01,0) [-327.68|327.67] "V" Vector__XXX\n' % i)
            f.write(' SG_ Noise%d : 32|12@1+ (1,-2048) [-2048|2047] "" Vector__XXX\n' % i)
            f.write(' SG_ Count%d : 48|8@1+ (1,0) [0|255] "" Vector__XXX\n\n' % i)
    rng = random.Random(5)
    t = 1734264000.0
    counts = [0] * len(ids)
    with open(log_path, "w") as f:
        lines = []
        for n in range(frames):
            t += rng.randint(100, 400) / 1e6
            if rng.random() < 0.1:
                lines.append("(%.6f) HS_CAN %03X#%s\n" % (t, rng.randrange(0x200, 0x800),
                                                          bytes(rng.randrange(256) for _ in range(8)).hex().upper()))
            else:
                k = rng.randrange(len(ids))
                counts[k] += 1
                ramp = (counts[k] * 3) & 0xFFFF
                wave = int(10000 * math.sin(counts[k] / 500.0 + k)) & 0xFFFF
                noise = rng.randrange(4096) if rng.random() < 0.001 else 2048 + rng.randrange(-50, 51)
                data = ramp | (wave << 16) | (noise << 32) | ((counts[k] & 0xFF) << 48)
                lines.append("(%.6f) HS_CAN %03X#%s\n" % (t, ids[k], data.to_bytes(8, "little").hex().upper()))
            if len(lines) == 10000:
                f.writelines(lines)
                lines = []
        f.writelines(lines)


if __name__ == "__main__":
    main()
