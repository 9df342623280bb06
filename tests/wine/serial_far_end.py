#!/usr/bin/env python3
"""The far end of a serial line for the tests under Wine.

start: creates a pseudo-terminal in raw mode, links the Wine prefix's
       dosdevices/<port> to it (so Windows code opens it as \\\\.\\<PORT>),
       and leaves a process behind that echoes every byte it receives.
stop:  ends that process and removes the link.
"""
import argparse
import os
import pathlib
import select
import signal
import subprocess
import sys
import time
import tty


def serve(link: pathlib.Path, ready: pathlib.Path) -> None:
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(os.ttyname(slave))
    # The slave stays open here too, so the line survives Wine closing it.
    running = True

    def finish(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, finish)
    ready.write_text(str(os.getpid()))
    while running:
        readable, _, _ = select.select([master], [], [], 0.2)
        if master in readable:
            try:
                data = os.read(master, 4096)
            except OSError:
                continue
            if data:
                os.write(master, data)
    if link.is_symlink():
        link.unlink()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop", "serve"])
    parser.add_argument("--prefix", required=True, help="the Wine prefix")
    parser.add_argument("--port", default="com7")
    parser.add_argument("--state", required=True, help="a file that holds the far end's process id")
    args = parser.parse_args()
    link = pathlib.Path(args.prefix) / "dosdevices" / args.port.lower()
    state = pathlib.Path(args.state)

    if args.action == "serve":
        serve(link, state)
        return 0
    if args.action == "start":
        if state.exists():
            state.unlink()
        link.parent.mkdir(parents=True, exist_ok=True)
        subprocess.Popen([sys.executable, __file__, "serve", "--prefix", args.prefix, "--port", args.port,
                          "--state", args.state],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
        for _ in range(100):
            if state.exists() and link.is_symlink():
                return 0
            time.sleep(0.05)
        print(f"the far end of {args.port} did not start", file=sys.stderr)
        return 1
    # stop
    if state.exists():
        try:
            os.kill(int(state.read_text()), signal.SIGTERM)
        except (ValueError, ProcessLookupError):
            pass
        state.unlink()
    for _ in range(100):
        if not link.is_symlink():
            break
        time.sleep(0.05)
    if link.is_symlink():
        link.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main())
