"""Writes a crafted BLF log for measuring the replay's memory: a few
megabytes on disk that declare or inflate to gigabytes.
Usage: make_blf_log.py KIND FILE [CONTAINERS]
  huge-object     an object in a container declaring 0xFFFFFFF0 bytes, then
                  16 zlib containers of 64 MiB of zeros (refused at its header)
  long-object     an object of 60 MiB that is no CAN frame, running over 16
                  zlib containers of 64 MiB of zeros
  big-containers  50 zlib containers of 64 MiB: a CAN frame and an object
                  that is no frame in each
  unfinished      a header declaring 144 bytes (as a writer leaves it before
                  its end), then CONTAINERS zlib containers of 64 MiB of CAN
                  frames, 1398101 each (100: 19.5 MB, 139.8 million frames)"""
import struct
import sys
import zlib

MIB64 = 64 << 20


def header(file_size, objects):
    h = struct.pack("<4sLBBBBBBBBQQLL8H8H", b"LOGG", 144, 0, 0, 0, 0, 2, 6, 8, 1, file_size, 0, objects, 0,
                    2026, 12, 3, 16, 6, 32, 4, 123, 2026, 12, 3, 16, 6, 32, 4, 123)
    return h + b"\0" * (144 - len(h))


def obj(type_, body, size=None):
    size = 32 + len(body) if size is None else size
    return struct.pack("<4sHHLLLHHQ", b"LOBJ", 16, 1, size, type_, 2, 0, 0, 0) + body


def container(inner):
    data = zlib.compress(inner, 9)
    size = 32 + len(data)
    return struct.pack("<4sHHLLH6xL4x", b"LOBJ", 16, 1, size, 10, 2, len(inner)) + data + b"\0" * (size % 4)


def can_frame():
    return obj(1, struct.pack("<HBBL8s", 1, 0, 8, 0x123, bytes(8)))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "wb") as out:
        if kind == "huge-object":
            out.write(header(0, 0) + container(obj(1, b"", size=0xFFFFFFF0)[:32]) + container(bytes(MIB64)) * 16)
        elif kind == "long-object":
            first = container(obj(5000, b"", size=60 << 20)[:32] + bytes(MIB64 - 32))
            out.write(header(0, 0) + first + container(bytes(MIB64)) * 15)
        elif kind == "big-containers":
            frame = can_frame()
            out.write(header(0, 0) + container(frame + obj(5000, bytes(MIB64 - len(frame) - 32))) * 50)
        elif kind == "unfinished":
            frame = can_frame()
            block = container(frame * (MIB64 // len(frame)))
            out.write(header(144, 0))
            for _ in range(int(sys.argv[3])):
                out.write(block)
        else:
            sys.exit(__doc__)


if __name__ == "__main__":
    main()
