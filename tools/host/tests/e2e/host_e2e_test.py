"""End-to-end runs of qorvend-host with our plug-in and a probe plug-in.

Usage: host_e2e_test.py --host EXE --plugin SO --probe SO --probe-nokey SO
       --probe-v3 SO --examples DIR [--emulator=WORD ...] GROUP

The words of --emulator, in order, go in front of the program (a cross build's
emulator, such as qemu-i386-static for the 32-bit x86 build).

GROUP is one of the test classes below. The peer checks read the emulator's
output with python-can and canmatrix from Debian's python3.
"""
import argparse
import decimal
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
CANDUMP_LINE = re.compile(r"^\(\d+\.\d{6}\) \S+ ([0-9A-F]{3}|[0-9A-F]{8})#[0-9A-F]*$")
SAMPLES_DIR = ("Another Kavrano", "Kavrano 3", "Data Directory", "Default", "qorvend")


def host_command(*args):
    """The command line that starts the emulator program with these arguments."""
    return list(ARGS.emulator) + [ARGS.host] + list(args)


class HostTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qorvend-host-e2e-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return self.path(name)

    def drive_with_samples(self, text):
        directory = os.path.join(self.tmp, "drive", *SAMPLES_DIR)
        os.makedirs(directory)
        with open(os.path.join(directory, "samples.csv"), "w", newline="") as f:
            f.write(text)
        return os.path.join(self.tmp, "drive")

    def run_host(self, args, env=None, timeout=60):
        full_env = dict(os.environ)
        full_env.update(env or {})
        started = time.monotonic()
        result = subprocess.run(host_command("--no-status", *args), capture_output=True, env=full_env,
                                timeout=timeout)
        result.elapsed = time.monotonic() - started
        result.out = result.stdout.decode("utf-8")
        result.err = result.stderr.decode("utf-8")
        return result

    def assertRan(self, result, status=0):
        self.assertEqual(result.returncode, status, "stdout:\n%s\nstderr:\n%s" % (result.out, result.err))

    def read_candump(self, path):
        import can
        return list(can.LogReader(path))


def page_dom(test, page, fragment=""):
    """The report page's DOM once its script has run in headless Chromium
    (None, with a note, where Chromium is not installed)."""
    import shutil
    chromium = shutil.which("chromium")
    if chromium is None:
        print("no chromium: the page is checked by its data only", file=sys.stderr)
        return None
    profile = test.path("profile")
    dom = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--user-data-dir=" + profile, "--proxy-server=127.0.0.1:9", "--virtual-time-budget=5000",
                          "--dump-dom", "file://" + page + fragment], capture_output=True, text=True, timeout=120).stdout
    status = re.search(r'<pre id="qv-status"[^>]*>(.*?)</pre>', dom, re.S)
    test.assertTrue(status and status.group(1), "the page's script did not run to its end:\n" + dom[-2000:])
    test.assertEqual(json.loads(status.group(1).replace("&quot;", '"').replace("&amp;", "&"))["errors"], [])
    return dom


class MainJob(HostTest):
    """Our plug-in replays samples.csv: texts on stdout, frames in the log."""

    def test_replay_texts_and_frames(self):
        drive = self.drive_with_samples("10,20,30,40,50,60\n7,8\n300,-1,abc\n")
        log = self.path("frames.log")
        result = self.run_host(["--drive-c", drive, "--log", log, ARGS.plugin])
        self.assertRan(result)
        self.assertEqual(result.out, "b1=10, b1=20, b1=30, 40, 50, 60 \nb1=7, b1=8, b1=300, b1=-1, b1=abc, ")
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 3)
        for line in lines:
            self.assertRegex(line, CANDUMP_LINE)
        self.assertTrue(lines[0].endswith(" HS_CAN 123#000A141E00000000"), lines[0])
        self.assertTrue(lines[1].endswith(" HS_CAN 123#0007081E00000000"), lines[1])
        self.assertTrue(lines[2].endswith(" HS_CAN 123#002CFF0000000000"), lines[2])
        stamps = [float(line[1:line.index(")")]) for line in lines]
        # One record every 100 ms: lower bounds only.
        self.assertGreaterEqual(stamps[1] - stamps[0], 0.09)
        self.assertGreaterEqual(stamps[2] - stamps[1], 0.09)
        self.assertGreaterEqual(result.elapsed, 0.29)
        self.assertIn("frames sent: 3", result.err)
        self.assertIn("3  TX_data123_HS_CAN (123 on HS_CAN)", result.err)

    def test_frames_on_stdout_start_lines_of_their_own(self):
        drive = self.drive_with_samples("1,2\n3,4,5,6,7,8\n")
        result = self.run_host(["--drive-c", drive, ARGS.plugin])
        self.assertRan(result)
        lines = result.out.split("\n")
        frames = [line for line in lines if line.startswith("(")]
        texts = [line for line in lines if not line.startswith("(")]
        self.assertEqual(len(frames), 2)
        for line in frames:
            self.assertRegex(line, CANDUMP_LINE)
        self.assertEqual(texts, ["b1=1, b1=2, ", "b1=3, b1=4, b1=5, 6, 7, 8 ", ""])

    def test_missing_input_file(self):
        result = self.run_host(["--drive-c", self.tmp, ARGS.plugin])
        self.assertRan(result)
        self.assertIn("Cannot open the input file", result.out)
        self.assertIn("frames sent: 0", result.err)


class Replay(HostTest):
    """Frames of a candump log reach EveryMessage at their recorded timing."""

    def test_recorded_timing(self):
        log = self.write("in.log", "(100.000000) can0 123#0102\n"
                                   "(100.200000) HS_CAN2 18FEF1FE#AABB\n"
                                   "\n"
                                   "(100.400000) can1 7FF##1000102030405060708090A0B\n"
                                   "(100.500000) eth 20000080#0000000000000000\n")
        result = self.run_host(["--replay", log, "--map", "eth=LIN", "--duration", "1", ARGS.probe])
        self.assertRan(result)
        rx = [line for line in result.out.splitlines() if line.startswith(("rx ", "error-frame"))]
        self.assertEqual(len(rx), 4, result.out)
        self.assertRegex(rx[0], r"^rx net=0 id=123 len=2 flags=0x0 hv64=100000000 hv32=0 ms=\d+ data=0102$")
        self.assertRegex(rx[1], r"^rx net=9 id=18FEF1FE len=2 flags=0x20 hv64=100200000 .* data=AABB$")
        self.assertRegex(rx[2], r"^rx net=1 id=7FF len=12 flags=0x0 .* data=000102030405060708090A0B$")
        self.assertEqual(rx[3], "error-frame 15 80 0 0")  # network 15 is "LIN"
        # Each frame at its time after the start (ProcessMs counts the
        # milliseconds since then), however late the first one came on a
        # loaded machine: never early.
        ms = [int(re.search(r"ms=(\d+)", line).group(1)) for line in rx[:3]]
        self.assertGreaterEqual(ms[1], 200)
        self.assertGreaterEqual(ms[2], 400)
        self.assertIn("frames replayed: 4", result.err)

    def test_fast(self):
        # 1999 s of log: --duration counts on the replay's clock, so 2000 s hold all of it.
        lines = ["(%d.000000) can0 %03X#%02X" % (1000 + i, i % 0x800, i % 256) for i in range(2000)]
        log = self.write("in.log", "\n".join(lines) + "\n")
        result = self.run_host(["--replay", log, "--fast", "--duration", "2000", ARGS.probe])
        self.assertRan(result)
        rx = [line for line in result.out.splitlines() if line.startswith("rx ")]
        self.assertEqual(len(rx), 2000)
        self.assertTrue(rx[-1].startswith("rx net=0 id=7CF len=1"), rx[-1])
        self.assertTrue(rx[-1].endswith("data=CF"), rx[-1])
        self.assertIn("stopped processms=2000000 last=2000000 gui=20000\n", result.out)
        self.assertIn("(duration reached) after 2000.000 s on the replay's clock", result.err)
        # A shorter --duration ends the replay early, at that time of the log.
        result = self.run_host(["--replay", log, "--fast", "--duration", "2.5", ARGS.probe])
        self.assertRan(result)
        self.assertEqual(len([line for line in result.out.splitlines() if line.startswith("rx ")]), 3, result.out)
        self.assertIn("stopped processms=2500 last=2500 gui=25\n", result.out)
        self.assertIn("frames replayed: 3 of 2000\n", result.err)

    def test_fast_runs_timers_on_the_replays_clock(self):
        # 100 s of log, a frame every 10 ms: a ProcessMs per millisecond of
        # log, each due one before the frame of its time; keys at their log time.
        lines = ["(%d.%06d) can0 123#%04X" % (5000 + i // 100, i % 100 * 10000, i) for i in range(10001)]
        log = self.write("in.log", "\n".join(lines) + "\n")
        for duration in ("100", None):
            with self.subTest(duration=duration):
                args = ["--replay", log, "--fast", "--no-log", "--key", "50:k", "--key", "99.9995:0x41"]
                args += ["--duration", duration] if duration else []
                result = self.run_host(args + [ARGS.probe], env={"QVPROBE_MAIN": "0"})
                self.assertRan(result)
                print("\n  100 s of log under --fast (duration %s): %.3f s" % (duration, result.elapsed),
                      file=sys.stderr)
                rx = [line for line in result.out.splitlines() if line.startswith("rx ")]
                self.assertEqual(len(rx), 10001)
                self.assertEqual([int(re.search(r" ms=(\d+) ", line).group(1)) for line in rx],
                                 [10 * i for i in range(10001)])
                keys = [line for line in result.out.splitlines() if line.startswith("key ")]
                self.assertEqual(keys, ["key 0x006B flags 0 ms=50000", "key 0x0041 flags 0 ms=99999"])
                stopped = re.search(r"^stopped processms=(\d+) last=(\d+) gui=(\d+)$", result.out, re.M)
                self.assertIsNotNone(stopped, result.out)
                if duration:
                    self.assertEqual(stopped.groups(), ("100000", "100000", "1000"))
                    self.assertIn("(duration reached) after 100.000 s on the replay's clock", result.err)
                else:
                    # Main returned at once: the last frame ends it, unless
                    # Main's thread was slower to end than the whole replay.
                    self.assertGreaterEqual(int(stopped.group(1)), 100000)
                    self.assertEqual(stopped.group(1), stopped.group(2))
                    self.assertIn("(Main returned, replay and keys delivered)", result.err)

    def test_echo(self):
        # The plug-in's own frames reach its EveryMessage only with --echo.
        dbc = os.path.join(ARGS.examples, "example.dbc")
        env = {"QVPROBE_SEND": "EngineData=1000,20,0,0;BatteryStatus=12,0,50,20", "QVPROBE_MAIN": "0"}
        for echo in (False, True):
            with self.subTest(echo=echo):
                log = self.path("frames.log")
                result = self.run_host(["--dbc", dbc, "--log", log] + (["--echo"] if echo else []) + [ARGS.probe],
                                       env=env)
                self.assertRan(result)
                rx = [line for line in result.out.splitlines() if line.startswith("rx ")]
                if not echo:
                    self.assertEqual(rx, [])
                    self.assertNotIn("echoed", result.err)
                    continue
                sent = self.read_candump(log)
                self.assertEqual(len(rx), 2, result.out)
                for line, message in zip(rx, sent):
                    # The sent frame as the log has it; its send time as the 64-bit host value.
                    self.assertEqual(re.sub(r" ms=\d+", "", line), "rx net=0 id=%X len=8 flags=0x%X hv64=%d hv32=0 data=%s" % (
                        message.arbitration_id, 0x20 if message.is_extended_id else 0,
                        round(message.timestamp * 1e6), bytes(message.data).hex().upper()))
                self.assertIn("frames echoed to the plug-in: 2\n", result.err)

    def test_fast_replay_counted_until_main_returns(self):
        # How scripts/bench.sh and scripts/compare-python-can.sh time a replay.
        lines = ["(%d.%06d) can%d %s#%s" % (1000 + i // 1000, i % 1000 * 7, i % 2,
                                            "%08X" % (i * 7919) if i % 3 else "%03X" % (i % 0x800),
                                            "%02X" % (i % 256) * (i % 9)) for i in range(25000)]
        log = self.write("in.log", "\n".join(lines) + "\n")
        result = self.run_host(["--replay", log, "--fast", "--no-log", ARGS.probe],
                               env={"QVPROBE_RX": "count", "QVPROBE_MAIN": "frames:25000"})
        self.assertRan(result)
        self.assertIn("rx-count 25000\n", result.out)
        self.assertNotIn("rx net=", result.out)
        self.assertIn("(Main returned, replay delivered)", result.err)
        self.assertIn("frames replayed: 25000", result.err)

    def test_the_replay_is_delivered_after_main_returned(self):
        # Main returns at once; the measurement goes on until the last frame.
        lines = ["(%d.%06d) can0 %03X#%02X" % (1000 + i // 100000, i % 100000 * 10, i % 0x800, i % 256)
                 for i in range(30000)]
        log = self.write("in.log", "\n".join(lines) + "\n")
        result = self.run_host(["--replay", log, "--fast", "--no-log", ARGS.probe],
                               env={"QVPROBE_RX": "count", "QVPROBE_MAIN": "0"})
        self.assertRan(result)
        self.assertIn("rx-count 30000\n", result.out)
        self.assertIn("(Main returned, replay delivered)", result.err)
        self.assertIn("frames replayed: 30000 of 30000\n", result.err)
        # At the recorded timing too: the last frame 0.3 s after the first.
        log = self.write("timed.log", "(5.000000) can0 123#01\n(5.300000) can0 124#02\n")
        result = self.run_host(["--replay", log, ARGS.probe], env={"QVPROBE_MAIN": "0"})
        self.assertRan(result)
        self.assertEqual(len([line for line in result.out.splitlines() if line.startswith("rx ")]), 2, result.out)
        self.assertGreaterEqual(result.elapsed, 0.3)
        self.assertIn("frames replayed: 2 of 2\n", result.err)

    def test_a_long_log_is_streamed(self):
        # 70 MB: beyond what is read into memory whole.
        log = self.path("long.log")
        with open(log, "w") as f:
            for block in range(140):
                f.write("".join("(%d.%06d) can%d 18FEF1FE#%016X\n" % (1734264000 + block, i, i % 2, block * 10000 + i)
                                for i in range(10000)))
        self.assertGreater(os.path.getsize(log), 64 << 20)
        result = self.run_host(["--replay", log, "--fast", "--no-log", ARGS.probe],
                               env={"QVPROBE_RX": "count", "QVPROBE_MAIN": "0"}, timeout=110)
        self.assertRan(result)
        self.assertIn("rx-count 1400000\n", result.out)
        self.assertIn("frames replayed: 1400000 of 1400000\n", result.err)
        # Stopped early, the summary still knows the log's frames.
        result = self.run_host(["--replay", log, "--no-log", "--duration", "0.2", ARGS.probe], timeout=110)
        self.assertRan(result)
        self.assertRegex(result.err, r"frames replayed: \d+ of 1400000\n")

    def test_steps_beyond_the_clock_range_wait(self):
        # 10^10 s after the first frame (10^19 ns overflow 64 bits): far ahead, not overdue.
        log = self.write("in.log", "(0.000000) can0 123#01\n(10000000000.000000) can0 124#02\n")
        result = self.run_host(["--replay", log, "--duration", "0.3", ARGS.probe])
        self.assertRan(result)
        rx = [line for line in result.out.splitlines() if line.startswith("rx ")]
        self.assertEqual(len(rx), 1, result.out)
        self.assertIn("frames replayed: 1 of 2\n", result.err)


class Keys(HostTest):
    def test_key_script(self):
        result = self.run_host(["--keys", "0.1:a,0.4:0x42:3", "--key", "0.2:\u00e9", "--duration", "0.7",
                                ARGS.probe])
        self.assertRan(result)
        keys = [line for line in result.out.splitlines() if line.startswith("key ")]
        self.assertEqual([k.split(" ms=")[0] for k in keys],
                         ["key 0x0061 flags 0", "key 0x00E9 flags 0", "key 0x0042 flags 3"])
        # Each key at its time after the start (ProcessMs counts the
        # milliseconds since then), however late an earlier one came on a
        # loaded machine: never early.
        at = [int(k.split("ms=")[1]) for k in keys]
        self.assertGreaterEqual(at[0], 100)
        self.assertGreaterEqual(at[1], 200)
        self.assertGreaterEqual(at[2], 400)


class Stop(HostTest):
    """The calling order and the four ways a measurement stops."""

    def test_main_returns(self):
        result = self.run_host([ARGS.probe], env={"QVPROBE_MAIN": "300"})
        self.assertRan(result)
        lines = result.out.splitlines()
        self.assertEqual(lines[:4], ["init", "before-started", "started", "main"])
        self.assertEqual(lines[-2], "main-return")
        stopped = re.match(r"stopped processms=(\d+) last=(\d+) gui=(\d+)$", lines[-1])
        self.assertIsNotNone(stopped, lines[-1])
        self.assertGreaterEqual(int(stopped.group(1)), 250)  # one call per millisecond
        self.assertEqual(stopped.group(1), stopped.group(2))  # counted 1, 2, 3, ...
        self.assertGreaterEqual(int(stopped.group(3)), 2)    # every 100 ms
        self.assertIn("(Main returned)", result.err)
        # Summary lines with nothing to say are left out.
        self.assertNotIn("replayed", result.err)

    def test_duration_is_the_length_and_keys_are_inputs(self):
        # Main returns at once. With --duration the measurement lasts that long
        # (the guide's first run); without, it ends after the last key.
        for args, reason, least in ((["--key", "0.3:k", "--duration", "0.6"], "(duration reached)", 0.6),
                                    (["--key", "0.3:k"], "(Main returned, keys delivered)", 0.3)):
            with self.subTest(args=args):
                result = self.run_host(args + [ARGS.probe], env={"QVPROBE_MAIN": "0"})
                self.assertRan(result)
                self.assertEqual([line.split(" ms=")[0] for line in result.out.splitlines() if line.startswith("key ")],
                                 ["key 0x006B flags 0"])
                self.assertIn(reason, result.err)
                self.assertGreaterEqual(result.elapsed, least)

    def test_a_waiting_main_is_named_on_the_status_line(self):
        # Inputs delivered, Main still waits for the stop: the status line
        # says so at once; Ctrl-C ends it.
        log = self.write("in.log", "(1.000000) can0 123#01\n")
        process = subprocess.Popen(host_command("--status", "--replay", log, "--key", "0.1:k", ARGS.probe),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.end_process, process)
        err = b""
        deadline = time.monotonic() + 30
        while b"waiting for Ctrl-C or --duration" not in err and time.monotonic() < deadline:
            err += os.read(process.stderr.fileno(), 4096)
        self.assertIn(b"inputs delivered; Main still runs: waiting for Ctrl-C or --duration", err)
        process.send_signal(signal.SIGINT)
        _, rest = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130)
        self.assertIn(b"(interrupted)", err + rest)

    def test_duration(self):
        result = self.run_host(["--duration", "0.5", ARGS.probe])
        self.assertRan(result)
        lines = result.out.splitlines()
        self.assertTrue(lines[-2].startswith("stopped "), result.out)
        self.assertEqual(lines[-1], "main-return")  # Main saw the stop and returned
        self.assertGreaterEqual(result.elapsed, 0.5)
        self.assertIn("(duration reached)", result.err)

    def start_probe(self, args, env=None):
        """Starts the emulator with the probe and waits until Main runs."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        process = subprocess.Popen(host_command("--no-status", *args, ARGS.probe), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=full_env)
        self.addCleanup(self.end_process, process)
        self.assertEqual(process.stdout.readline(), b"init\n")
        for expected in (b"before-started\n", b"started\n", b"main\n", "gr\u00fc\u00dfe \u2713\n".encode()):
            self.assertEqual(process.stdout.readline(), expected)
        return process

    @staticmethod
    def end_process(process):
        if process.poll() is None:
            process.kill()
        process.communicate()

    def test_interrupt(self):
        # SIGINT (Ctrl-C) and SIGTERM alike, sent at once, while the
        # measurement loop is only starting.
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                process = self.start_probe([])
                process.send_signal(sig)
                out, err = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 130, err)
                self.assertRegex(out.decode(), r"stopped processms=\d+ last=\d+ gui=\d+\nmain-return\n$")
                self.assertIn("(interrupted)", err.decode())

    def test_second_interrupt_ends_the_wait_for_main(self):
        process = self.start_probe(["--stop-timeout", "600"], env={"QVPROBE_MAIN": "hang"})
        process.send_signal(signal.SIGINT)
        self.assertTrue(process.stdout.readline().startswith(b"stopped "))
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)  # far below the 600 s the emulator would wait
        self.assertEqual(process.returncode, 130, err)
        self.assertIn("Main did not return after the stop", err.decode())
        self.assertIn("(interrupted)", err.decode())

    def test_status_line(self):
        # Forced on (stderr is no terminal here); it shows after 2 s.
        result = self.run_host(["--duration", "2.7", ARGS.probe])
        self.assertNotIn("frames sent  ", result.err)
        process = subprocess.run(host_command("--status", "--duration", "2.7", ARGS.probe), capture_output=True,
                                 timeout=60)
        err = process.stderr.decode()
        self.assertEqual(process.returncode, 0, err)
        self.assertRegex(err, r"\r\033\[K +\d+\.\d s  0 frames sent  0 replayed")
        # Cleared before the summary.
        self.assertIn("\r\033[Kqorvend-host: measurement stopped", err)

    def test_main_that_never_returns(self):
        # A fault of the plug-in: exit status 1, and with -q its line alone.
        result = self.run_host(["--duration", "0.3", "--stop-timeout", "0.2", ARGS.probe],
                               env={"QVPROBE_MAIN": "hang"}, timeout=30)
        self.assertRan(result, 1)
        self.assertTrue(result.out.splitlines()[-1].startswith("stopped "), result.out)
        self.assertIn("Main did not return after the stop", result.err)
        self.assertIn("(duration reached)", result.err)
        result = self.run_host(["-q", "--duration", "0.3", "--stop-timeout", "0.2", ARGS.probe],
                               env={"QVPROBE_MAIN": "hang"}, timeout=30)
        self.assertRan(result, 1)
        self.assertEqual(result.err, "qorvend-host: warning: the plug-in's Main did not return after the stop; "
                                     "leaving without unloading it\n")
        # A measurement without faults says nothing with -q.
        result = self.run_host(["-q", "--dbc", os.path.join(ARGS.examples, "example.dbc"), "--duration", "0.1",
                                ARGS.plugin])
        self.assertRan(result)
        self.assertEqual(result.err, "")


class Values(HostTest):
    def test_values_file(self):
        values = self.write("values.txt", "# preset\n5 = 12.5\n6 = \"gr\u00fc\u00dfe\"\n8[2] = 1.25\n")
        result = self.run_host(["--values", values, "--duration", "0.2", ARGS.probe], env={"QVPROBE_VALUES": "1"})
        self.assertRan(result)
        self.assertIn("value 5 found=1 number=12.5 text6=gr\u00fc\u00dfe\n", result.out)
        self.assertIn("value 7 text=2.5 element 8[2]=1.25\n", result.out)
        self.assertIn("value 9999 found=0 number=0\n", result.out)
        self.assertIn("gr\u00fc\u00dfe \u2713\n", result.out)


class Database(HostTest):
    def test_default_database_knows_every_name(self):
        drive = self.drive_with_samples("1,2,3\n")
        result = self.run_host(["--drive-c", drive, "--no-log", ARGS.plugin])
        self.assertRan(result)
        self.assertNotIn("warning", result.err)
        self.assertEqual(result.out, "b1=1, b1=2, b1=3, ")

    def test_dbc_unknown_names_warn_once_and_keep_defaults(self):
        drive = self.drive_with_samples("1,2,3\n4,5,6\n")
        log = self.path("frames.log")
        args = ["--drive-c", drive, "--dbc", os.path.join(ARGS.examples, "example.dbc"), "--dbc-network", "MS CAN",
                "--log", log, ARGS.plugin]
        # By default one line: the count and the first names.
        result = self.run_host(args)
        self.assertRan(result)
        warnings = [line for line in result.err.splitlines() if "warning" in line]
        self.assertEqual(len(warnings), 1, result.err)
        self.assertRegex(warnings[0], r'lacks 57 objects of the library\'s own catalogue: database message "DB_\w+", '
                                      r'database message "DB_\w+", database message "DB_\w+" and 54 more '
                                      r'\(-v lists all\); they keep their default indexes, which matters only to a '
                                      r'plug-in that uses them$')
        # -v: one line each.
        result = self.run_host(["-v"] + args)
        self.assertRan(result)
        warnings = [line for line in result.err.splitlines() if "warning" in line]
        self.assertEqual(len(warnings), 57, result.err)
        self.assertEqual(len(set(warnings)), 57)
        self.assertTrue(all("the plug-in keeps its default index" in w for w in warnings))
        self.assertTrue(any('"DB_ICU_HS_CAN"' in w for w in warnings))
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[1].endswith(" MS_CAN 123#0004050600000000"), lines[1])

    def test_list(self):
        result = self.run_host(["--list"])
        self.assertRan(result)
        self.assertIn("  56  238      HS_CAN     16 bytes  9 signals  DB_ICU_HS_CAN", result.out)
        # Each database message's signals follow it, in their order, with their layout.
        icu = result.out.split("DB_ICU_HS_CAN\n", 1)[1].splitlines()[:9]
        self.assertEqual([line.split()[0] for line in icu], ["Signal%d" % k for k in range(1, 10)])
        self.assertEqual(icu[8], "         Signal9                           8 bits at 96  Intel    unsigned raw * 1 + 0")
        self.assertIn("   0  123      HS_CAN      8 bytes  0 signals  TX_data123_HS_CAN", result.out)
        self.assertIn(" 110  Ethernet_ZARU_B          Ethernet (ZARU B)", result.out)


ENGINE = {"EngineSpeed": 3000.25, "CoolantTemp": 85.0, "ThrottlePos": 42.3, "Torque": -123.5}
BATTERY = {"Voltage": 13.87, "Current": -12.3, "SoC": 77.0, "Temperature": -7.5}


class Peers(HostTest):
    """python-can and canmatrix check what the emulator wrote."""

    def send(self, variable, request):
        log = self.path("frames.log")
        result = self.run_host(["--dbc", os.path.join(ARGS.examples, "example.dbc"), "--log", log, ARGS.probe],
                               env={variable: request, "QVPROBE_MAIN": "0"})
        self.assertRan(result)
        return result, self.read_candump(log)

    def test_canmatrix_decodes_what_the_emulator_encoded(self):
        import canmatrix.formats
        request = "EngineData=" + ",".join(str(v) for v in ENGINE.values()) + \
               ";BatteryStatus=" + ",".join(str(v) for v in BATTERY.values())
        result, frames = self.send("QVPROBE_SEND", request)
        self.assertIn("sent EngineData result=1 signals=4 values 3000.25 85 42.3 -123.5 raw 12001 125 423 -247",
                      result.out)
        matrix = canmatrix.formats.loadp_flat(os.path.join(ARGS.examples, "example.dbc"))
        self.assertEqual(len(frames), 2)
        for message, expected in zip(frames, (ENGINE, BATTERY)):
            frame = matrix.frame_by_id(canmatrix.ArbitrationId(message.arbitration_id,
                                                               extended=message.is_extended_id))
            self.assertIsNotNone(frame, hex(message.arbitration_id))
            decoded = frame.decode(bytes(message.data))
            for name, value in expected.items():
                signal_def = frame.signal_by_name(name)
                self.assertAlmostEqual(float(decoded[name].phys_value), value,
                                       delta=float(signal_def.factor) / 2 + 1e-9, msg=name)
            # And canmatrix encodes the same values into the same bytes (its
            # encoder takes raw values; exact decimals keep its scaling exact).
            raw = {name: frame.signal_by_name(name).phys2raw(decimal.Decimal(str(value)))
                   for name, value in expected.items()}
            self.assertEqual(bytes(frame.encode(raw)), bytes(message.data), frame.name)
        self.assertTrue(frames[1].is_extended_id)
        self.assertEqual(frames[1].arbitration_id, 0x18FEF1FE)

    def test_raw_values(self):
        import canmatrix.formats
        result, frames = self.send("QVPROBE_SEND_RAW", "EngineData=12001,125,423,-247")
        matrix = canmatrix.formats.loadp_flat(os.path.join(ARGS.examples, "example.dbc"))
        decoded = matrix.frame_by_name("EngineData").decode(bytes(frames[0].data))
        self.assertAlmostEqual(float(decoded["Torque"].phys_value), -123.5)
        self.assertAlmostEqual(float(decoded["EngineSpeed"].phys_value), 3000.25)

    def test_python_can_reads_the_frames_back(self):
        drive = self.drive_with_samples("10,20,30\n255,0,1\n")
        log = self.path("frames.log")
        self.assertRan(self.run_host(["--drive-c", drive, "--log", log, ARGS.plugin]))
        frames = self.read_candump(log)
        self.assertEqual([(m.arbitration_id, m.is_extended_id, m.channel, bytes(m.data)) for m in frames],
                         [(0x123, False, "HS_CAN", bytes([0, 10, 20, 30, 0, 0, 0, 0])),
                          (0x123, False, "HS_CAN", bytes([0, 255, 0, 1, 0, 0, 0, 0]))])
        self.assertGreaterEqual(frames[1].timestamp - frames[0].timestamp, 0.09)


# What real files hold besides the plain forms: a node list over several
# lines, the pseudo-message at another identifier, names starting with a
# digit, floating-point signals, extended multiplexing (ranges, a cascade),
# frame formats, a length that is no flexible-data-rate length and a comment
# without its ';' (last: canmatrix would read the lines after it as comment).
PEOPLE_DBC = """VERSION ""

NS_ :
	CM_
	BA_DEF_
	SG_MUL_VAL_

BS_:

BU_: Gateway Body
	Chassis
	2nd_ECU

BO_ 1073741824 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Orphan : 0|8@1+ (1,0) [0|0] "" Vector__XXX

BO_ 1275 2017_5: 8 Gateway
 SG_ 64_BIT_LE : 0|64@1+ (1,0) [0|0] "" Body

BO_ 2566844926 J1939: 8 Gateway
 SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] "km/h" Body

BO_ 100 Floats: 16 Gateway
 SG_ Single : 0|32@1- (2,1) [0|0] "" Body
 SG_ Double : 71|64@0- (1,0) [0|0] "" Body

BO_ 200 Ext: 8 Gateway
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" Body
 SG_ Range m0 : 8|8@1+ (1,0) [0|0] "" Body
 SG_ Sub m1M : 8|4@1+ (1,0) [0|0] "" Body
 SG_ Deep m2 : 16|8@1+ (1,0) [0|0] "" Body

BO_ 300 FdShort: 8 Gateway
 SG_ A : 0|8@1+ (1,0) [0|0] "" Body

BO_ 301 FdOdd: 10 Gateway
 SG_ B : 72|8@1+ (1,0) [0|0] "" Body

BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG","reserved","reserved","reserved","reserved","reserved","reserved","reserved","reserved","reserved","reserved","StandardCAN_FD","ExtendedCAN_FD";
BA_DEF_DEF_ "VFrameFormat" "StandardCAN";
BA_ "VFrameFormat" BO_ 300 14;
BA_ "VFrameFormat" BO_ 301 14;
SIG_VALTYPE_ 100 Single : 1;
SIG_VALTYPE_ 100 Double : 2;
SG_MUL_VAL_ 200 Range Mux 0-0, 3-5;
SG_MUL_VAL_ 200 Sub Mux 1-1;
SG_MUL_VAL_ 200 Deep Sub 2-2;
CM_ BO_ 1275 "a comment without its semicolon"
"""


# Two messages of one identifier (one frame seen from two nodes), a name
# defined twice, an indicator other readers do not agree on, a signal beyond
# its message's length.
SHARED_DBC = """VERSION ""

NS_ :

BS_:

BU_: APU Meter

BO_ 291 FRAME_MasterMeasuredPowerAPU2: 8 APU
 SG_ Power : 0|32@1- (0.5,0) [0|0] "W" Meter
 SG_ Phase : 32|8@1+ (1,-40) [0|0] "" Meter

BO_ 291 FRAME_StatusMeasuredPower: 8 Meter
 SG_ Status : 48|16@1+ (1,0) [0|0] "" APU

BO_ 300 Dup: 8 APU
 SG_ D1 : 0|8@1+ (1,0) [0|0] "" Meter

BO_ 301 Dup: 8 APU
 SG_ D2 : 8|8@1+ (1,0) [0|0] "" Meter

BO_ 302 Muxed: 8 APU
 SG_ Sel M : 0|4@1+ (1,0) [0|15] "" Meter
 SG_ Code m : 6|2@1+ (1,0) [0|3] "" Meter
 SG_ Kept m1 : 8|8@1+ (1,0) [0|255] "" Meter

BO_ 303 Short: 2 APU
 SG_ In : 0|8@1+ (1,0) [0|0] "" Meter
 SG_ Out : 16|8@1+ (1,0) [0|0] "" Meter
"""


class DbcPeers(HostTest):
    """canmatrix reads the same database from a DBC as people write it and
    decodes what the emulator encoded from it."""

    def test_database_and_frames_match_canmatrix(self):
        import can
        import canmatrix.formats
        dbc = self.write("people.dbc", PEOPLE_DBC)
        listing = self.run_host(["--dbc", dbc, "--list"])
        self.assertRan(listing)
        self.assertIn("people.dbc:36: message FdOdd: 10 bytes is no flexible-data-rate length; sent as 12 bytes",
                      listing.err)
        self.assertIn("people.dbc:48: CM_ statement has no terminating ';'", listing.err)
        ours = {}
        for line in listing.out.split("Transmit messages")[0].splitlines():
            found = re.match(r"^ +\d+  ([0-9A-F]+)(x?) +\S+ +(\d+) bytes +(\d+) signals  (\S+)( \(FD\))?$", line)
            if found:
                ours[found.group(5)] = (int(found.group(1), 16), found.group(2) == "x", int(found.group(3)),
                                        int(found.group(4)), bool(found.group(6)) or int(found.group(3)) > 8)
        matrix = canmatrix.formats.loadp_flat(dbc)
        theirs = {f.name: (f.arbitration_id.id, f.arbitration_id.extended, f.size, len(f.signals),
                           f.is_fd or f.size > 8)
                  for f in matrix.frames if f.name != "VECTOR__INDEPENDENT_SIG_MSG"}
        # canmatrix keeps the declared length; the emulator pads it to a valid one.
        theirs["FdOdd"] = theirs["FdOdd"][:2] + (12,) + theirs["FdOdd"][3:]
        self.assertEqual(ours, theirs)

        log = self.path("frames.log")
        request = ";".join(["Floats=4,-2.25", "Ext=1,170,2,187", "Ext=4,170,2,187", "Ext=1,170,3,187",
                            "FdShort=7", "FdOdd=9", "2017_5=123456789", "J1939=12.34"])
        result = self.run_host(["--dbc", dbc, "--log", log, ARGS.probe],
                               env={"QVPROBE_SEND": request, "QVPROBE_MAIN": "0"})
        self.assertRan(result)
        frames = list(can.LogReader(log))
        self.assertEqual(len(frames), 8)
        # Each frame: what canmatrix decodes, physical values of the selected signals only.
        expected = [
            {"Single": 4.0, "Double": -2.25},
            {"Mux": 1, "Sub": 2, "Deep": 187},
            {"Mux": 4, "Range": 170},
            {"Mux": 1, "Sub": 3},
            {"A": 7}, {"B": 9}, {"64_BIT_LE": 123456789}, {"Speed": 12.34},
        ]
        for message, values in zip(frames, expected):
            frame = matrix.frame_by_id(canmatrix.ArbitrationId(message.arbitration_id,
                                                               extended=message.is_extended_id))
            self.assertIsNotNone(frame, hex(message.arbitration_id))
            self.assertEqual(message.is_fd, frame.is_fd or frame.size > 8, frame.name)
            data = bytes(message.data)[:frame.size] if frame.name == "FdOdd" else bytes(message.data)
            decoded = frame.decode(data)
            self.assertEqual(sorted(decoded), sorted(values), frame.name)
            for name, value in values.items():
                self.assertAlmostEqual(float(decoded[name].phys_value), value, delta=1e-6, msg=name)
        self.assertEqual([len(m.data) for m in frames[4:6]], [8, 12])


    def test_messages_of_one_identifier_each_take_its_frames(self):
        import canmatrix.formats
        dbc = self.write("shared.dbc", SHARED_DBC)
        listing = self.run_host(["--dbc", dbc, "--list"])
        self.assertRan(listing)
        self.assertIn(dbc + ":13: message FRAME_StatusMeasuredPower has the identifier of message "
                      "FRAME_MasterMeasuredPowerAPU2 (line 9); both kept", listing.err)
        self.assertIn(dbc + ":19: message Dup (identifier 301) is already defined on line 16; both kept, this one "
                      "named Dup_2", listing.err)
        self.assertIn(dbc + ':24: signal Code of message Muxed: multiplexing indicator "m" (expected M, m<value> or '
                      "m<value>M); left out", listing.err)
        self.assertIn(dbc + ":29: signal Out (16|8@1+) does not fit into the 2 bytes of message Short; kept",
                      listing.err)
        names = re.findall(r"(?m)^ +\d+  ([0-9A-F]+) +\S+ +\d+ bytes +(\d+) signals  (\S+)$",
                           listing.out.split("Transmit messages")[0])
        self.assertEqual(names, [("123", "2", "FRAME_MasterMeasuredPowerAPU2"), ("123", "1", "FRAME_StatusMeasuredPower"),
                                 ("12C", "1", "Dup"), ("12D", "1", "Dup_2"), ("12E", "2", "Muxed"),
                                 ("12F", "2", "Short")])

        # One frame of 0x123 is the current state of both messages, each decoding
        # its own signals as canmatrix decodes them; the short frame of Short
        # reads its signal beyond the length as 0.
        log = self.write("in.log", "(1.000000) can0 123#0A0B0C0D0E0F0001\n(1.100000) can0 12F#07\n")
        bound = ["FRAME_MasterMeasuredPowerAPU2", "FRAME_StatusMeasuredPower", "Dup", "Dup_2", "Short"]
        result = self.run_host(["--dbc", dbc, "--replay", log, "--fast", "--duration", "5", ARGS.probe],
                               env={"QVPROBE_STATE": ",".join(bound)})
        self.assertRan(result)
        self.assertNotIn("unknown", result.out)
        states = [line for line in result.out.splitlines() if line.startswith("state ")]
        self.assertEqual(len(states), 2 * len(bound), result.out)
        after = {line.split()[1]: line for line in states[:len(bound)]}
        matrix = canmatrix.formats.loadp_flat(dbc)
        frame = bytes.fromhex("0A0B0C0D0E0F0001")
        for name in bound[:2]:
            self.assertIn(" id=123 data=0A0B0C0D0E0F0001 values ", after[name])
            values = [float(v) for v in after[name].split(" values ")[1].split()]
            decoded = matrix.frame_by_name(name).decode(frame)
            self.assertEqual(values, [float(decoded[s.name].phys_value) for s in matrix.frame_by_name(name).signals])
        self.assertTrue(after["Dup"].endswith("data=0000000000000000 values 0"), after["Dup"])
        self.assertTrue(states[-1].startswith("state Short id=12F data=0700 values 7 0"), states[-1])

        # The report plots both messages of the identifier from its one frame and
        # lists the identifier under both names.
        page = self.path("report.html")
        result = self.run_host(["--dbc", dbc, "--replay", log, "--fast", "--no-log", "--report", page, ARGS.probe],
                               env={"QVPROBE_MAIN": "frames:2"})
        self.assertRan(result)
        data = report_data(page)
        groups = {g["name"]: g for g in data["groups"]}
        self.assertEqual(set(groups), {"FRAME_MasterMeasuredPowerAPU2", "FRAME_StatusMeasuredPower", "Short"})
        self.assertEqual([s["v"] for s in groups["FRAME_MasterMeasuredPowerAPU2"]["signals"]],
                         [[0x0D0C0B0A * 0.5], [0x0E - 40]])
        self.assertEqual([s["v"] for s in groups["FRAME_StatusMeasuredPower"]["signals"]], [[256.0]])
        self.assertEqual([g["frames"] for g in groups.values()], [1, 1, 1])
        per_message = {m[0]: (m[1], m[4]) for m in data["perMessage"]}
        self.assertEqual(per_message["123"], ("FRAME_MasterMeasuredPowerAPU2, FRAME_StatusMeasuredPower", 1))


class Asc(HostTest):
    def test_asc_log_matches_the_candump_log(self):
        import can
        log = self.path("frames.log")
        asc = self.path("frames.asc")
        request = "EngineData=1,2,3,4;BatteryStatus=5,6,7,8"
        result = self.run_host(["--dbc", os.path.join(ARGS.examples, "example.dbc"), "--log", log, "--asc", asc,
                                ARGS.probe], env={"QVPROBE_SEND": request, "QVPROBE_MAIN": "0"})
        self.assertRan(result)
        from_candump = [(m.arbitration_id, m.is_extended_id, bytes(m.data)) for m in can.LogReader(log)]
        from_asc = [(m.arbitration_id, m.is_extended_id, bytes(m.data)) for m in can.ASCReader(asc)]
        self.assertEqual(len(from_candump), 2)
        self.assertEqual(from_asc, from_candump)
        with open(asc) as f:
            text = f.read()
        self.assertTrue(text.startswith("date "), text)
        self.assertIn("End TriggerBlock", text)


# Frames python-can writes in every format: standard and extended, remote
# requests, an error frame, flexible-data-rate frames of several lengths (with
# and without BRS), on three channels, with timestamps to the microsecond.
def peer_messages():
    import can
    start = 1797400000.123456
    data64 = bytes(range(64))
    kinds = [
        dict(arbitration_id=0x123, is_extended_id=False, data=b"\x01\xab", channel=0),
        dict(arbitration_id=0x18FEF1FE, is_extended_id=True, data=bytes(range(8)), channel=1),
        dict(arbitration_id=0x7FF, is_extended_id=False, is_remote_frame=True, dlc=4, channel=0),
        dict(arbitration_id=0x100, is_extended_id=False, data=b"", channel=0),
        dict(is_error_frame=True, is_extended_id=False, channel=0),
        dict(arbitration_id=0x1A1, is_extended_id=False, is_fd=True, bitrate_switch=True, data=bytes(range(12)),
             channel=0),
        dict(arbitration_id=0x1FFFFFFF, is_extended_id=True, is_fd=True, data=data64, channel=2),
        dict(arbitration_id=0x321, is_extended_id=False, is_fd=True, data=b"\xaa\xbb\xcc\xdd\xee\xff\x00\x11",
             channel=1),
    ]
    return [can.Message(timestamp=start + 0.000137 * i + (0.5 if i > 4 else 0), **fields)
            for i, fields in enumerate(kinds)]


class Logs(HostTest):
    """ASC and BLF besides candump, with python-can as the peer both ways."""

    def write_peer_logs(self):
        import can
        paths = {}
        # A build without zlib reads python-can's uncompressed BLF.
        blf = (lambda path: can.BLFWriter(path, compression_level=0)) if ARGS.no_zlib else can.BLFWriter
        for name, writer in (("peer.log", can.CanutilsLogWriter), ("peer.asc", can.ASCWriter),
                             ("peer.blf", blf)):
            path = self.path(name)
            out = writer(path)
            for message in peer_messages():
                out.on_message_received(message)
            out.stop()
            paths[name] = path
        return paths

    def replay(self, path, frames):
        result = self.run_host(["--replay", path, "--fast", "--no-log", ARGS.probe],
                               env={"QVPROBE_MAIN": "frames:%d" % frames})
        self.assertRan(result)
        return result, [line for line in result.out.splitlines() if line.startswith(("rx ", "error-frame "))]

    def expected_rx(self, message):
        if message.is_error_frame:
            return "error-frame %d %X 0 0" % (message.channel or 0, message.arbitration_id)
        length = 0 if message.is_remote_frame else len(message.data)
        data = "" if message.is_remote_frame else bytes(message.data).hex().upper()
        return "rx net=%d id=%X len=%d flags=0x%X hv64=%d data=%s" % (
            message.channel, message.arbitration_id, length, 0x20 if message.is_extended_id else 0,
            round(message.timestamp * 1e6), data)

    def test_logs_python_can_writes_replay_as_python_can_reads_them(self):
        import can
        for name, path in self.write_peer_logs().items():
            theirs = list(can.LogReader(path))
            self.assertEqual(len(theirs), 8, name)
            self.assertEqual([m.is_extended_id for m in theirs if not m.is_error_frame],
                             [False, True, False, False, False, True, False], name)
            for message in theirs:
                if message.channel is None or isinstance(message.channel, str):
                    message.channel = int(str(message.channel or "can0")[3:])
            result, ours = self.replay(path, len(theirs))
            ours = [re.sub(r" hv32=0 ms=\d+", "", line) for line in ours]
            expected = [self.expected_rx(m) for m in theirs]
            if name == "peer.log":
                # A candump error frame carries its class bits as the identifier.
                expected[4] = "error-frame 0 80 0 0"
            self.assertEqual(ours, expected, name)
            self.assertIn("frames replayed: 8 of 8\n", result.err, name)
            self.assertIn("remote requests replayed: 1 ", result.err, name)

    def test_a_cut_blf_replays_the_frames_python_can_reads(self):
        # A log whose writer stopped mid-container: python-can reads the
        # whole objects of a stored container that the file ends inside, as
        # we do; we also say where the rest was lost.
        import can
        path = self.path("whole.blf")
        out = can.BLFWriter(path, compression_level=0, max_container_size=4096)
        for i in range(300):
            out.on_message_received(can.Message(timestamp=1.8e9 + i * 0.001, arbitration_id=0x100 + i % 50,
                                                is_extended_id=i % 3 == 0, data=bytes([i % 256] * (i % 9)),
                                                channel=i % 2))
        out.stop()
        with open(path, "rb") as f:
            whole = f.read()
        for cut in (len(whole) // 3, len(whole) // 2 + 7, len(whole) - 5):
            cut_path = self.path("cut%d.blf" % cut)
            with open(cut_path, "wb") as f:
                f.write(whole[:cut])
            theirs = list(can.BLFReader(cut_path))
            self.assertTrue(0 < len(theirs) < 300)
            result, ours = self.replay(cut_path, len(theirs))
            ours = [re.sub(r" hv32=0 ms=\d+", "", line) for line in ours]
            self.assertEqual(ours, [self.expected_rx(m) for m in theirs], cut)
            self.assertIn("frames replayed: %d of %d\n" % (len(theirs), len(theirs)), result.err)
            self.assertIn("%s: byte " % cut_path, result.err)
            self.assertIn(": the file ends at byte %d inside the object here" % cut, result.err)

    def test_logs_we_write_python_can_reads_identically(self):
        import can
        dbc = self.write("fd.dbc", "BO_ 256 Short: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n"
                                   "BO_ 2566844926 Ext: 8 N\n SG_ B : 0|16@1+ (1,0) [0|0] \"\" N\n"
                                   "BO_ 257 FdShort: 4 N\n SG_ C : 0|8@1+ (1,0) [0|0] \"\" N\n"
                                   "BO_ 258 Fd64: 64 N\n SG_ D : 504|8@1+ (1,0) [0|0] \"\" N\n"
                                   "BA_ \"VFrameFormat\" BO_ 257 14;\n")
        paths = {suffix: self.path("sent." + suffix) for suffix in ("log", "asc", "blf")}
        request = "Short=1;Ext=4660;FdShort=9;Fd64=255;Short=2;Fd64=7"
        result = self.run_host(["--dbc", dbc, "--dbc-network", "MS CAN", "--log", paths["log"], "--asc",
                                paths["asc"], "--blf", paths["blf"], ARGS.probe],
                               env={"QVPROBE_SEND": request, "QVPROBE_MAIN": "0"})
        self.assertRan(result)
        read = {suffix: list(can.LogReader(path)) for suffix, path in paths.items()}

        def fields(m):
            return (m.arbitration_id, m.is_extended_id, m.is_fd, m.is_remote_frame, len(m.data), bytes(m.data))

        self.assertEqual(len(read["log"]), 6)
        self.assertEqual([fields(m) for m in read["log"]][:4], [
            (0x100, False, False, False, 8, bytes([1]) + bytes(7)),
            (0x18FEF1FE, True, False, False, 8, bytes([0x34, 0x12]) + bytes(6)),
            (0x101, False, True, False, 4, bytes([9, 0, 0, 0])),
            (0x102, False, True, False, 64, bytes(63) + bytes([255])),
        ])
        for suffix in ("asc", "blf"):
            self.assertEqual([fields(m) for m in read[suffix]], [fields(m) for m in read["log"]], suffix)
        # Channels: MS CAN is network 1, channel 2 in ASC and BLF (python-can counts from 0).
        self.assertEqual({m.channel for m in read["log"]}, {"MS_CAN"})
        self.assertEqual({m.channel for m in read["asc"]} | {m.channel for m in read["blf"]}, {1})
        # Timestamps to the microsecond: BLF as candump; ASC from the start of the measurement.
        candump_us = [round(m.timestamp * 1e6) for m in read["log"]]
        self.assertEqual([round(m.timestamp * 1e6) for m in read["blf"]], candump_us)
        asc_us = [round(m.timestamp * 1e6) for m in read["asc"]]
        self.assertEqual([t - asc_us[0] for t in asc_us], [t - candump_us[0] for t in candump_us])

        # And the emulator replays its own BLF and ASC logs as the candump log.
        replays = {}
        for suffix, path in paths.items():
            _, rx = self.replay(path, 6)
            replays[suffix] = [re.sub(r" hv64=\d+ hv32=0 ms=\d+", "", line) for line in rx]
        self.assertEqual(replays["blf"], replays["log"])
        self.assertEqual(replays["asc"], replays["log"])

    def test_a_replay_converted_holds_every_frame_and_replays_again(self):
        # A replay into logs of every format (a plug-in that sends nothing):
        # each log holds every frame of the input as received, with the
        # input's spacing in time, and replays to the same frames.
        import can
        source = self.write_peer_logs()["peer.log"]
        original = list(can.LogReader(source))
        logs = {suffix: self.path("converted." + suffix) for suffix in ("log", "asc", "blf", "trc")}
        result = self.run_host(["--replay", source, "--fast", "--log", logs["log"], "--asc", logs["asc"],
                                "--blf", logs["blf"], "--trc", logs["trc"], ARGS.probe], env={"QVPROBE_MAIN": "0"})
        self.assertRan(result)

        def fields(m):
            # An error frame's identifier is each format's own (candump's class bits, none in ASC).
            return (0 if m.is_error_frame else m.arbitration_id, m.is_extended_id, m.is_remote_frame,
                    m.is_error_frame, m.is_fd, m.bitrate_switch, bytes(m.data) if not m.is_remote_frame else b"")

        def relative_us(messages):
            return [round((m.timestamp - messages[0].timestamp) * 1e6) for m in messages]

        for suffix, path in logs.items():
            with self.subTest(log=suffix):
                theirs = list(can.LogReader(path))
                expected = original
                if suffix == "trc":
                    # python-can 4.1 reads a TRC log's classic data frames only.
                    expected = [m for m in original if not (m.is_fd or m.is_error_frame or m.is_remote_frame)]
                self.assertEqual([fields(m) for m in theirs], [fields(m) for m in expected])
                self.assertEqual(relative_us(theirs), relative_us(expected))
                if suffix != "log":  # candump's log format has no direction
                    self.assertTrue(all(m.is_rx for m in theirs), suffix)
        # can-utils' asc2log reads the ASC log to the frames of our candump log, received.
        self.assertEqual(self.asc2log(logs["asc"]),
                         [self.candump_frame(line.split()[2], "R") for line in open(logs["log"])])
        # Each log replays to the frames of the input, in the input's channels.
        _, frames = self.replay(source, len(original))
        def strip(lines):
            lines = [re.sub(r" hv64=\d+ hv32=0 ms=\d+", "", line) for line in lines]
            return [re.sub(r"^error-frame (\d+) [0-9A-F]+ ", r"error-frame \1 ", line) for line in lines]
        for suffix, path in logs.items():
            with self.subTest(replayed=suffix):
                _, again = self.replay(path, len(original))
                self.assertEqual(strip(again), strip(frames))

    @staticmethod
    def candump_frame(frame, direction):
        """A candump frame "ID#DATA" with its direction; an error frame as
        "error" (ASC keeps neither its class bits nor its bytes)."""
        return "error" if re.match(r"^2[0-9A-F]{7}#", frame) else frame + " " + direction

    def asc2log(self, asc):
        """The frames can-utils' asc2log reads from an ASC log (candump_frame)."""
        if shutil.which("asc2log") is None:
            self.skipTest("no asc2log (can-utils; scripts/install-deps.sh installs it)")
        out = subprocess.run(["asc2log", "-I", asc], capture_output=True, text=True, check=True).stdout
        return [self.candump_frame(line.split()[2], line.split()[3] if len(line.split()) > 3 else "-")
                for line in out.splitlines() if line.startswith("(")]

    def test_sent_only_keeps_the_nodes_frames(self):
        import can
        source = self.write_peer_logs()["peer.log"]
        asc, log = self.path("sent.asc"), self.path("sent.log")
        # The probe answers each data frame under its identifier + 0x10.
        result = self.run_host(["--replay", source, "--fast", "--log-sent-only", "--log", log, "--asc", asc,
                                ARGS.probe], env={"QVPROBE_MAIN": "frames:8", "QVPROBE_ANSWER": "10"})
        self.assertRan(result)
        for path in (log, asc):
            messages = list(can.LogReader(path))
            self.assertEqual(len(messages), 7, path)  # every frame of the replay but the error frame, answered
            self.assertEqual(messages[0].arbitration_id, 0x133)
            if path == asc:
                self.assertFalse(any(m.is_rx for m in messages))
        self.assertEqual(self.asc2log(asc), [self.candump_frame(line.split()[2], "T") for line in open(log)])

    def test_not_a_log(self):
        for name, text in (("frames.txt", "Timestamp;Id;Data\n1;2;3\n"), ("bad.log", "\x00\xff\xfe garbage\n")):
            path = self.write(name, text)
            result = self.run_host(["--replay", path, ARGS.probe])
            self.assertEqual(result.returncode, 1, result.err)
            self.assertEqual(result.err, "qorvend-host: error: %s: not a candump, ASC, BLF or TRC log\n" % path)


class TextLogs(HostTest):
    """TRC and candump's screen output besides, and files that are no log or
    are read over in part: each refused or warned, never a silent empty replay."""

    replay = Logs.replay
    expected_rx = Logs.expected_rx

    def trc_messages(self):
        import can
        return [m for m in peer_messages() if not (m.is_fd or m.is_remote_frame or m.is_error_frame)] + [
            can.Message(timestamp=1797400001.0, arbitration_id=0x7, is_extended_id=True, data=b"\x01", channel=0)]

    def test_trc_logs_python_can_writes_replay_frame_for_frame(self):
        import can
        from can.io.trc import TRCFileVersion
        for version in (TRCFileVersion.V1_0, TRCFileVersion.V2_1):
            path = self.path("peer-%s.trc" % version.name)
            out = can.TRCWriter(path)
            out.file_version = version
            for message in self.trc_messages():
                out.on_message_received(message)
            out.stop()
            theirs = list(can.LogReader(path))
            self.assertEqual(len(theirs), len(self.trc_messages()), version)
            result, ours = self.replay(path, len(theirs))
            ours = [re.sub(r" hv32=0 ms=\d+", "", line) for line in ours]
            for message in theirs:
                message.channel -= 1  # python-can gives the bus (from 1); bus N is network N - 1
            self.assertEqual(ours, [self.expected_rx(m) for m in theirs], version)
            self.assertIn("frames replayed: %d of %d\n" % (len(theirs), len(theirs)), result.err)

    def test_the_trc_we_write_python_can_reads_frame_for_frame(self):
        import can
        dbc = self.write("fd.dbc", "BO_ 256 Short: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n"
                                   "BO_ 2566844926 Ext: 8 N\n SG_ B : 0|16@1+ (1,0) [0|0] \"\" N\n"
                                   "BO_ 258 Fd64: 64 N\n SG_ D : 504|8@1+ (1,0) [0|0] \"\" N\n"
                                   "BA_ \"VFrameFormat\" BO_ 258 14;\n")
        log, trc = self.path("sent.log"), self.path("sent.trc")
        result = self.run_host(["--dbc", dbc, "--dbc-network", "MS CAN", "--log", log, "--trc", trc, ARGS.probe],
                               env={"QVPROBE_SEND": "Short=1;Ext=4660;Fd64=255;Short=2", "QVPROBE_MAIN": "0"})
        self.assertRan(result)
        sent = list(can.LogReader(log))
        classic = [m for m in sent if not m.is_fd]
        theirs = list(can.LogReader(trc))  # python-can 4.1 reads the classic frames (DT) only

        def fields(m):
            return (m.arbitration_id, m.is_extended_id, len(m.data), bytes(m.data))

        self.assertEqual([fields(m) for m in theirs], [fields(m) for m in classic])
        self.assertEqual({m.channel for m in theirs}, {2})  # MS CAN: network 1, bus 2
        sent_us = [round(m.timestamp * 1e6) for m in classic]
        trc_us = [round(m.timestamp * 1e6) for m in theirs]
        self.assertEqual([t - trc_us[0] for t in trc_us], [t - sent_us[0] for t in sent_us])
        # python-can's writer lays the columns out as we do, after the number and the time.
        peer = self.path("peer.trc")
        out = can.TRCWriter(peer)
        for message in classic:
            message.channel = 1
            message.is_rx = False
            out.on_message_received(message)
        out.stop()

        def frame_lines(path):
            with open(path, newline="") as f:
                return [line[21:] for line in f.read().split("\r\n") if line and not line.startswith(";")]

        ours = frame_lines(trc)
        self.assertEqual([line for line in ours if " DT " in line[:4]], frame_lines(peer))
        self.assertEqual(len(ours), len(sent))
        # And the emulator replays it as the candump log.
        _, rx_trc = self.replay(trc, len(sent))
        _, rx_log = self.replay(log, len(sent))
        strip = lambda lines: [re.sub(r" hv64=\d+ hv32=0 ms=\d+", "", line) for line in lines]
        self.assertEqual(strip(rx_trc), strip(rx_log))

    def test_screen_output_replays(self):
        path = self.write("screen.txt", " (1600000000.100000)  can0  123   [2]  01 02\n"
                                        " (1600000000.200000)  can1  12345678  [12]  " + "AA " * 12 + "\n")
        result, rx = self.replay(path, 2)
        self.assertEqual([re.sub(r" hv32=0 ms=\d+", "", line) for line in rx], [
            "rx net=0 id=123 len=2 flags=0x0 hv64=1600000000100000 data=0102",
            "rx net=1 id=12345678 len=12 flags=0x20 hv64=1600000000200000 data=" + "AA" * 12])

    def test_pipes_replay_and_directories_are_refused(self):
        import threading
        lines = "".join("(1.%06d) can0 123#%02X\n" % (i, i % 256) for i in range(100))
        big = "".join("(2.%06d) can0 124#0102030405060708\n" % i for i in range(16000))  # about 590 KB
        for text, frames in ((lines, 100), (big, 16000)):
            fifo = self.path("fifo")
            os.mkfifo(fifo)
            writer = threading.Thread(target=lambda: open(fifo, "w").write(text))
            writer.start()
            result = self.run_host(["--replay", fifo, "--fast", "--no-log", ARGS.probe],
                                   env={"QVPROBE_MAIN": "frames:%d" % frames, "QVPROBE_RX": "count"})
            writer.join()
            os.unlink(fifo)
            self.assertRan(result)
            self.assertIn("frames replayed: %d of %d\n" % (frames, frames), result.err)
        for option in ("--replay", "--dbc", "--values"):
            result = self.run_host([option, self.tmp, ARGS.probe])
            self.assertEqual(result.returncode, 1, result.err)
            self.assertIn(self.tmp + ": is a directory", result.err)

    def test_what_is_no_log_is_refused_and_what_is_read_over_is_warned(self):
        import random
        header = "date Mon Dec 14 10:00:00.000 am 2026\nbase hex  timestamps absolute\n"
        bad = "0.0905 0.0 1 47 Tx d 7 84 0 0 0 0 0 0\n"
        noise = random.Random(3).randbytes(1 << 20)
        refused = [
            ("other.log", "// Signal trace\n// time;signal;value\n0.1;Speed;12\n", "not a candump, ASC, BLF or TRC log"),
            ("report.asc", "Test report\nStep 1 passed 0.5 s\n", "not a candump, ASC, BLF or TRC log"),
            ("noise.bin", noise, "not a candump, ASC, BLF or TRC log"),
            ("wide.asc", (header + "1.0 1 123 Rx d 1 00\n").encode("utf-16"), "saved as UTF-16"),
            ("over.asc", "base hex  timestamps relative\n" + "999999999999.999999 1 123 Rx d 1 00\n" * 12,
             "over.asc:11: the relative timestamps add up beyond the representable range"),
            ("long.log", "(1.0) can0 123#00\n(1.0) can0 123#" + "0" * (2 << 20) + "\n",
             "long.log:2: line longer than 65536 bytes"),
            ("long.asc", header + "// " + "x" * (2 << 20) + "\n", "long.asc:3: line longer than 65536 bytes"),
            ("line.log", "\n(1.0) can0 123#" + "0" * (2 << 20) + "\n", "line.log:2: line longer than 65536 bytes"),
        ]
        for name, content, words in refused:
            path = self.path(name)
            with open(path, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
            result = self.run_host(["--replay", path, ARGS.probe])
            self.assertEqual(result.returncode, 1, name + ": " + result.err)
            self.assertIn("qorvend-host: error: " + path + ":", result.err)
            self.assertIn(words, result.err, name)
        # (name, content, frames, the warning, how many warnings: a log without frames says so too)
        warned = [
            ("bad.asc", header + bad * 1149, 0, "bad.asc:3: 1149 lines that look like frames but are not CAN frame "
                                                "lines were read over (the first here)", 2),
            ("mixed.asc", header + " 1.0 1 123 Rx d 1 00\n" * 272 + bad * 3081, 272,
             "mixed.asc:275: 3081 lines that look like frames", 1),
            ("comma.asc", header + "0,0905 1 123 Rx d 1 00\n", 0, "comma.asc:3: 1 line that looks like a frame", 2),
            ("empty.asc", header + "Begin Triggerblock\nEnd TriggerBlock\n", 0, "empty.asc: the log has no frames", 1),
        ]
        for name, content, frames, words, count in warned:
            path = self.write(name, content)
            result = self.run_host(["--replay", path, "--fast", "--no-log", ARGS.probe],
                                   env={"QVPROBE_MAIN": "frames:%d" % frames, "QVPROBE_RX": "count"})
            self.assertRan(result)
            self.assertIn("qorvend-host: warning: " + os.path.join(self.tmp, words), result.err)
            self.assertIn("frames replayed: %d of %d\n" % (frames, frames), result.err)
            self.assertEqual(result.err.count("warning:"), count, result.err)

    def test_one_channel_that_names_no_network_replays_on_the_database_network(self):
        one = self.write("one.asc", "base hex\n1.0 4369 123 Rx d 1 00\n2.0 4369 124 Rx d 1 01\n")
        result = self.run_host(["--replay", one, "--fast", "--no-log", ARGS.probe],
                               env={"QVPROBE_MAIN": "frames:2"})
        self.assertRan(result)
        self.assertIn("warning: %s: every frame comes from channel 4369, which names no network: replayed on HS CAN"
                      % one, result.err)
        self.assertEqual(len([l for l in result.out.splitlines() if l.startswith("rx net=0 ")]), 2)
        two = self.write("two.asc", "base hex\n1.0 4369 123 Rx d 1 00\n2.0 4370 124 Rx d 1 01\n")
        result = self.run_host(["--replay", two, ARGS.probe])
        self.assertEqual(result.returncode, 1)
        self.assertIn("two.asc:2: channels 4369, 4370 name no network: give each its network "
                      "(--map 4369=NETWORK --map 4370=NETWORK)", result.err)


REPORT_DBC = """VERSION ""

NS_ :

BS_:

BU_: Bench

BO_ 256 Drive: 8 Bench
 SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] "km/h" Vector__XXX
 SG_ Accel : 16|8@1- (0.5,0) [-64|63.5] "m/s2" Vector__XXX

BO_ 512 Muxed: 8 Bench
 SG_ Selector M : 0|8@1+ (1,0) [0|255] "" Vector__XXX
 SG_ Low m0 : 8|16@1+ (1,0) [0|65535] "A" Vector__XXX
 SG_ High m1 : 8|16@1+ (1,0) [0|65535] "B" Vector__XXX

BO_ 2566848513 Ext: 8 Bench
 SG_ Level : 0|8@1+ (1,0) [0|255] "%" Vector__XXX
"""

# Frames 0.1 s apart from t0: Drive (speed, accel), Muxed both ways, an
# extended message, an unknown identifier and a remote request.
REPORT_LOG = """(1700000000.000000) HS_CAN 100#E803FC
(1700000000.100000) HS_CAN 200#00070000
(1700000000.200000) HS_CAN 200#01090000
(1700000000.300000) HS_CAN 18FF0001#2A
(1700000000.400000) HS_CAN 7FF#0102
(1700000000.500000) HS_CAN 100#R
(1700000000.600000) HS_CAN 100#D0070A
"""


def report_data(path):
    """The JSON that the report page draws from."""
    import json
    with open(path, encoding="utf-8") as f:
        page = f.read()
    found = re.search(r'<script type="application/json" id="qv-data">(.*?)</script>', page, re.S)
    return json.loads(found.group(1))


def times_of(signal):
    """A plotted signal's times in microseconds (stored as differences)."""
    total, times = 0, []
    for step in signal["t"]:
        total += step
        times.append(total)
    return times


class Report(HostTest):
    """--report: the page's data, and that it is written however the run ends."""

    def test_signals_trace_and_summary(self):
        dbc = self.write("bench.dbc", REPORT_DBC)
        log = self.write("bench.log", REPORT_LOG)
        page = self.path("report.html")
        result = self.run_host(["--dbc", dbc, "--replay", log, "--fast", "--no-log", "--report", page, ARGS.probe],
                               env={"QVPROBE_MAIN": "frames:7", "QVPROBE_SEND": "Drive=12.5,-3"})
        self.assertRan(result)
        data = report_data(page)
        self.assertEqual((data["reason"], data["status"], data["database"]), ("Main returned, replay delivered", 0, dbc))
        self.assertEqual(data["plugin"], ARGS.probe)
        self.assertIn("--replay %s --fast" % log, data["inputs"])
        groups = {(g["name"], g["sent"]): g for g in data["groups"]}
        self.assertEqual(set(groups), {("Drive", False), ("Drive", True), ("Muxed", False), ("Ext", False)})
        # Received: decoded at their log times; the remote request has no values.
        speed, accel = groups[("Drive", False)]["signals"]
        self.assertEqual((speed["name"], speed["unit"], accel["unit"]), ("Speed", "km/h", "m/s2"))
        self.assertEqual(speed["v"], [10.0, 20.0])
        self.assertEqual(times_of(speed), [0, 600000])
        self.assertEqual(accel["v"], [-2.0, 5.0])
        # Sent, from the plug-in's values.
        self.assertEqual([s["v"] for s in groups[("Drive", True)]["signals"]], [[12.5], [-3.0]])
        # A multiplexed signal only where its selector picks it.
        selector, low, high = groups[("Muxed", False)]["signals"]
        self.assertEqual((selector["v"], low["v"], high["v"]), ([0, 1], [7], [9]))
        self.assertEqual((times_of(low), times_of(high)), ([100000], [200000]))
        self.assertEqual(groups[("Ext", False)]["id"], "18FF0001")
        # Per message: received and sent told apart, identifiers outside the database too.
        per_message = {(m[0], m[3]): (m[1], m[4]) for m in data["perMessage"]}
        self.assertEqual(per_message[("100", 0)], ("Drive", 3))
        self.assertEqual(per_message[("100", 1)], ("Drive", 1))
        self.assertEqual(per_message[("7FF", 0)], ("", 1))
        self.assertEqual(data["perNetwork"], [[0, 7, 1, 0]])
        # The one node: its plug-in, counts and how its Main ended.
        name = os.path.splitext(os.path.basename(ARGS.probe))[0]
        self.assertEqual(data["nodes"], [{"name": name, "plugin": ARGS.probe, "sent": 1, "received": 7, "dropped": 0,
                                          "stop": "Main returned"}])
        # The trace: every frame of so short a run, with the decoded values.
        received = [f for f in data["trace"] if f[3] == 0]
        self.assertEqual([f[0] for f in received], [k * 100000 for k in range(7)])
        # Replayed frames come from the replay (-2), the sent one from node 0.
        self.assertEqual({f[5] for f in received}, {-2})
        self.assertEqual([f[5] for f in data["trace"] if f[3] == 1], [0])
        # [time, network, identifier, sent, bytes, source, group, values...]
        def named(frame):
            return frame[4:5] + [data["groups"][frame[6]]["name"]] + frame[7:] if len(frame) > 6 else frame[4:5]
        self.assertEqual(named(received[0]), ["E803FC", "Drive", 10.0, -2.0])
        self.assertEqual(named(received[1]), ["00070000", "Muxed", 0, 7, None])
        self.assertEqual(named(received[2]), ["01090000", "Muxed", 1, None, 9])
        self.assertEqual(received[4][4:], ["0102", -2])
        self.assertEqual(received[5][4:], ["R", -2])
        # The plug-in's text with its times.
        texts = [line[1] for line in data["output"]]
        # (Main runs on a thread of its own: its line may come after the first frames'.)
        self.assertEqual(texts[:3], ["init", "before-started", "started"])
        # Text printed at Init, before the measurement's clock starts, is at time 0.
        self.assertEqual(data["output"][0][:2], [0, "init"])
        self.assertIn("main", texts)
        self.assertEqual(len([t for t in texts if t.startswith("rx net=0 ")]), 7)
        self.assertTrue(all(isinstance(line[0], int) for line in data["output"]))
        self.assertEqual({line[2] for line in data["output"]}, {0})

    def test_interrupted(self):
        # A replay in real time, interrupted after the first frames.
        log = self.write("slow.log", "".join("(%d.000000) HS_CAN 100#E803FC\n" % (1700000000 + k)
                                             for k in range(60)))
        dbc = self.write("bench.dbc", REPORT_DBC)
        page = self.path("report.html")
        process = subprocess.Popen(host_command("--no-status", "--dbc", dbc, "--replay", log, "--report", page,
                                                ARGS.probe), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        for line in iter(process.stdout.readline, b""):
            if line.startswith(b"rx "):
                break
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130, err)
        data = report_data(page)
        self.assertEqual((data["reason"], data["status"]), ("interrupted", 130))
        self.assertGreaterEqual(len(data["groups"][0]["signals"][0]["v"]), 1)

    def test_written_when_main_never_returns_and_on_errors(self):
        page = self.path("report.html")
        result = self.run_host(["--duration", "0.3", "--stop-timeout", "0.2", "--report", page, ARGS.probe],
                               env={"QVPROBE_MAIN": "hang"}, timeout=30)
        self.assertRan(result, 1)  # a Main that does not return is the plug-in's fault
        data = report_data(page)
        self.assertEqual((data["reason"], data["status"]), ("duration reached", 1))
        # A plug-in that cannot be loaded: the page says why.
        result = self.run_host(["--report", page, self.path("missing.so")])
        self.assertEqual(result.returncode, 1, result.err)
        data = report_data(page)
        self.assertEqual(data["status"], 1)
        self.assertTrue(data["reason"].startswith("error: "), data["reason"])
        # A page that cannot be created stops the run before it starts.
        result = self.run_host(["--report", self.path("no/such/dir/report.html"), ARGS.probe])
        self.assertEqual(result.returncode, 1, result.err)
        self.assertIn("cannot create the report", result.err)
        self.assertEqual(result.out, "")


class Load(HostTest):
    """Bounded whatever the input: slow plug-ins, endless inputs, gaps, wide databases."""

    def spawn(self, args, env=None, **popen):
        full_env = dict(os.environ)
        full_env.update(env or {})
        process = subprocess.Popen(host_command("--no-status", *args), env=full_env, **popen)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def test_a_slow_plugin_does_not_hold_up_the_stop(self):
        # 2000 frames 1 ms apart into an EveryMessage of 10 ms: delivering
        # them all takes 20 s, far beyond the stop.
        log = self.write("slow.log", "".join("(%d.%06d) can0 123#%08X\n" % (1000 + i // 1000, i % 1000 * 1000, i)
                                             for i in range(2000)))
        env = {"QVPROBE_RX": "count", "QVPROBE_RX_DELAY": "10", "QVPROBE_MAIN": "0"}
        # In real time --duration is wall-clock time, kept although the frames due are late.
        result = self.run_host(["--no-log", "--duration", "1", "--replay", log, ARGS.probe], env=env)
        self.assertRan(result)
        self.assertIn("(duration reached)", result.err)
        replayed = int(re.search(r"frames replayed: (\d+) of 2000\n", result.err).group(1))
        self.assertLess(replayed, 2000)
        # On the replay's clock, Ctrl-C ends it between two frames.
        process = self.spawn(["--no-log", "--fast", "--replay", log, ARGS.probe], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertEqual(process.stdout.readline(), b"init\n")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"(interrupted)", err)
        replayed = int(re.search(rb"frames replayed: (\d+) of 2000\n", err).group(1))
        self.assertLess(replayed, 2000)

    def test_gaps_in_a_replay(self):
        # The first frame 1.7 ms in, the rest 47 years later (a log mixing
        # relative and absolute times).
        log = self.write("gap.log", "(0.001700) can0 123#01\n(1500000000.000000) can0 123#02\n"
                                    "(1500000000.500000) can0 123#03\n")
        result = self.run_host(["--no-log", "--fast", "--replay", log, ARGS.probe], env={"QVPROBE_MAIN": "0"})
        self.assertRan(result)
        self.assertIn("warning: frame 2 of the replay (logged at 1500000000.000000 s) comes 1500000000 s "
                      "(47.5 years) after the frame before it: the replay's clock jumps over the gap", result.err)
        self.assertEqual(result.err.count("warning:"), 1, result.err)
        rx = [line.split(" data=")[1] for line in result.out.splitlines() if line.startswith("rx ")]
        self.assertEqual(rx, ["01", "02", "03"])
        self.assertIn("frames replayed: 3 of 3\n", result.err)
        # ProcessMs for the half second after the gap, not for the 47 years.
        calls = int(re.search(r"stopped processms=(\d+) ", result.out).group(1))
        self.assertGreaterEqual(calls, 500)
        self.assertLess(calls, 5000)
        # With a longer --max-gap, the clock steps through a short gap.
        short = self.write("short.log", "(0.000000) can0 123#01\n(2.000000) can0 123#02\n")
        result = self.run_host(["--no-log", "--fast", "--max-gap", "3", "--replay", short, ARGS.probe],
                               env={"QVPROBE_MAIN": "0"})
        self.assertRan(result)
        self.assertNotIn("warning:", result.err)
        self.assertGreaterEqual(int(re.search(r"stopped processms=(\d+) ", result.out).group(1)), 2000)
        # In real time the wait is said before it begins.
        result = self.run_host(["--no-log", "--max-gap", "0.5", "--duration", "0.3", "--replay", short, ARGS.probe],
                               env={"QVPROBE_MAIN": "0"})
        self.assertRan(result)
        self.assertIn("warning: frame 2 of the replay (logged at 2.000000 s) comes 2.000 s after the frame before "
                      "it: the measurement waits ", result.err)
        self.assertIn("frames replayed: 1 of 2\n", result.err)

    def copies_in(self, folder, pid):
        """The files of `folder` that process `pid` holds open, deleted or not."""
        held = []
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith(folder + "/"):
                held.append(target)
        return held

    def test_endless_pipes_are_bounded_and_leave_nothing(self):
        folder = self.path("tmp")
        os.mkdir(folder)
        env = {"TMPDIR": folder, "QVPROBE_MAIN": "0"}
        # Past --pipe-limit: refused, naming the option.
        result = self.run_host(["--no-log", "--replay", "/dev/zero", "--pipe-limit", "1M", ARGS.probe], env=env)
        self.assertRan(result, 1)
        self.assertIn("/dev/zero: a pipe or device is copied into a temporary file before it is replayed, and this "
                      "one holds more than 1048576 bytes (--pipe-limit", result.err)
        self.assertEqual(os.listdir(folder), [])
        for bad in ("0", "12X", "K", "-5"):
            result = self.run_host(["--pipe-limit", bad, ARGS.probe])
            self.assertRan(result, 2)
            self.assertIn("--pipe-limit takes a size in bytes", result.err)
        # Ctrl-C during the copy ends it; a kill leaves no copy either: the
        # copy is out of the folder while it is being written.
        for sig, status in ((signal.SIGINT, 130), (signal.SIGKILL, -signal.SIGKILL)):
            with self.subTest(signal=sig.name):
                process = self.spawn(["--no-log", "--replay", "/dev/zero", ARGS.probe], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 30
                held = []
                while not held and time.monotonic() < deadline and process.poll() is None:
                    held = self.copies_in(folder, process.pid)
                    time.sleep(0.01)
                self.assertTrue(held and all(name.endswith(" (deleted)") for name in held), held)
                self.assertEqual(os.listdir(folder), [])
                process.send_signal(sig)
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, status, err)
                if sig == signal.SIGINT:
                    self.assertIn(b"interrupted while copying /dev/zero", err)
                self.assertEqual(os.listdir(folder), [])

    def test_a_wide_database_keeps_the_report_bounded(self):
        # 200 messages of 64 signals, 200 frames each: the page's columns
        # grow with the points, within the report's bound.
        lines = ['VERSION ""', "", "BU_: ECU", ""]
        for m in range(200):
            lines.append("BO_ %d M%d: 64 ECU" % (0x100 + m, m))
            lines += [' SG_ S%d : %d|8@1+ (1,0) [0|255] "" ECU' % (k, k * 8) for k in range(64)]
            lines.append("")
        dbc = self.write("wide.dbc", "\n".join(lines) + "\n")
        log = self.write("wide.log", "".join("(%.6f) can0 %03X##0%s\n" % (i * 0.01 + m * 1e-5, 0x100 + m,
                                                                          "%02X" % ((i + m) & 255) * 64)
                                             for i in range(200) for m in range(200)))
        page = self.path("report.html")
        process = self.spawn(["--dbc", dbc, "--no-log", "-q", "--fast", "--report", page, "--replay", log,
                              ARGS.probe], env={"QVPROBE_RX": "count", "QVPROBE_MAIN": "0"},
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, process.stderr.read())
        data = report_data(page)
        self.assertEqual(len(data["groups"]), 200)
        last = data["groups"][-1]["signals"][-1]
        self.assertEqual(last["name"], "S63")
        self.assertEqual(last["v"][0], float(199 & 255))
        if ARGS.sanitized or ARGS.emulator:
            print("sanitizer or emulator: the peak resident size is not checked", file=sys.stderr)
        else:
            # ru_maxrss in KB: 1.9 GB when each signal took 2048 columns at once.
            self.assertLess(usage.ru_maxrss, 256 * 1024)

    def test_names_that_are_properties_of_objects(self):
        # Signal names are data on the page: none can stand for a property
        # of the page script's objects.
        names = ["__proto__", "constructor", "hasOwnProperty", "toString"]
        dbc = self.write("names.dbc", 'VERSION ""\n\nBU_: ECU\n\nBO_ 256 valueOf: 4 ECU\n' +
                         "".join(' SG_ %s : %d|8@1+ (1,0) [0|255] "__proto__" ECU\n' % (n, k * 8)
                                 for k, n in enumerate(names)))
        log = self.write("names.log", "(1.000000) can0 100#01020304\n(1.100000) can0 100#05060708\n")
        page = self.path("report.html")
        result = self.run_host(["--dbc", dbc, "--no-log", "--fast", "--report", page, "--replay", log, ARGS.probe],
                               env={"QVPROBE_MAIN": "0"})
        self.assertRan(result)
        data = report_data(page)
        self.assertEqual([s["name"] for s in data["groups"][0]["signals"]], names)
        dom = page_dom(self, page)
        if dom is not None:
            status = json.loads(re.search(r'<pre id="qv-status"[^>]*>(.*?)</pre>', dom, re.S).group(1)
                                .replace("&quot;", '"').replace("&amp;", "&"))
            self.assertEqual(status["plots"], ["valueOf.%s received" % n for n in names])
            self.assertEqual(status["drawn"], 4)


class Malformed(HostTest):
    """Bad input: a clear error naming the file (and line), never a crash."""

    def assertRefused(self, result, status, *words):
        self.assertEqual(result.returncode, status, result.err)
        for word in words:
            self.assertIn(word, result.err)
        self.assertEqual(result.out, "")

    def test_not_a_plugin(self):
        text = self.write("notes.so", "just text\n")
        self.assertRefused(self.run_host([text]), 1, text + ": not a loadable plug-in library")
        self.assertRefused(self.run_host([self.path("none.so")]), 1, "none.so: no such plug-in file")

    def test_a_windows_dll(self):
        dll = self.path("myplugin.dll")
        with open(dll, "wb") as f:
            f.write(b"MZ\x90\x00\x03" + bytes(200))
        self.assertRefused(self.run_host([dll]), 1, dll + ": a Windows DLL; this emulator loads plug-ins built for",
                           "build the same project natively")

    def test_missing_entry_point(self):
        self.assertRefused(self.run_host([ARGS.probe_nokey]), 1,
                           "not a plug-in: the entry point KVTLumoExtensionKeyPress is missing")

    def test_unknown_version(self):
        self.assertRefused(self.run_host([ARGS.probe_v3]), 1, "the plug-in speaks version 3.1; this host speaks 2.1")

    def test_malformed_dbc(self):
        cases = [
            ("BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n\nBO_ 2 B: 8 N\n SG_ Y : 60|8@3+ (1,0) [0|0] \"\" N\n",
             ":5: expected byte order"),
            ("BO_ 1 A 8 N\n", ":1: expected ':'"),
            ("VERSION \"\"\nWHAT_ 1\n", ":2: unknown keyword"),
            ("BO_ 1 A: 8 N\nCM_ \"open\n", ":2: CM_ statement: expected the '\"' that ends its text"),
            ("BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|1e999] \"\" N\n",
             ":2: the maximum 1e999 is out of range (expected a number within"),
        ]
        for text, words in cases:
            dbc = self.write("bad.dbc", text)
            self.assertRefused(self.run_host(["--dbc", dbc, ARGS.probe]), 1, dbc + words)

    def test_dbc_faults_of_one_signal_or_message_leave_it_out(self):
        dbc = self.write("sloppy.dbc", "BO_ 1 A: 8 N\n SG_ X : 0|8@1+ (1,0) [0|0] \"\" N\n\nBO_ 2 B: 8 N\n"
                                       " SG_ Y : -1|8@1+ (1,0) [0|0] \"\" N\nBO_ 3 J1939_TP: 512 N\n")
        listing = self.run_host(["--dbc", dbc, "--list"])
        self.assertRan(listing)
        self.assertIn(dbc + ":5: signal Y (-1|8@1+) lies outside any frame (64 bytes) of message B; left out",
                      listing.err)
        self.assertIn(dbc + ":6: message J1939_TP: length 512 bytes is above 64 bytes; left out with its signals",
                      listing.err)
        self.assertRegex(listing.out, r"(?m)^ +\d+  002 +\S+ +8 bytes +0 signals  B$")
        self.assertNotIn("J1939_TP", listing.out)

    def test_malformed_log(self):
        cases = [
            ("(1.0) can0 123#00\n(1.1) can0 123#0\n", ":2: data \"0\" is not pairs"),
            ("(1.0) can0 123#00\n\n(x) can0 123#00\n", ":3: malformed timestamp"),
            ("(1.0) can0 12#00\n", ":1: identifier \"12\" has 2 digits"),
            ("(1.0) can0 123#00\n(1.1) wlan0 123#00\n", ":2: interface \"wlan0\" names no network"),
        ]
        for text, words in cases:
            log = self.write("bad.log", text)
            self.assertRefused(self.run_host(["--replay", log, ARGS.probe]), 1, log + words)

    def test_malformed_values_and_unusable_files(self):
        values = self.write("values.txt", "1 = 2\n1 = two\n")
        self.assertRefused(self.run_host(["--values", values, ARGS.probe]), 1, values + ":2: value \"two\"")
        self.assertRefused(self.run_host(["--replay", self.path("none.log"), ARGS.probe]), 1,
                           "none.log: cannot open the log")
        self.assertRefused(self.run_host(["--log", self.path("no/such/dir/out.log"), ARGS.probe]), 1,
                           "out.log: cannot create the frame log")

    def test_usage_errors(self):
        for args, words in ((["--frobnicate", ARGS.probe], "unknown option \"--frobnicate\""),
                            ([], "no plug-in given"),
                            (["--duration", "soon", ARGS.probe], "--duration takes a number of seconds"),
                            (["--duration", "1e10", ARGS.probe], "--duration takes at most 315576000 seconds"),
                            (["--key", "1e10:b", ARGS.probe], "--key takes at most 315576000 seconds"),
                            (["--stop-timeout", "1e10", ARGS.probe], "--stop-timeout takes at most 315576000"),
                            (["--dbc-network", "Nowhere", "--dbc", os.path.join(ARGS.examples, "example.dbc"),
                              ARGS.probe], "no network \"Nowhere\"")):
            self.assertRefused(self.run_host(args), 2, words)

    def test_version(self):
        result = self.run_host(["--version"])
        self.assertRan(result)
        self.assertRegex(result.out, r"^qorvend-host \d+\.\d+\.\d+ \(host interface 2\.1\)\n$")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--host", "--plugin", "--probe", "--probe-nokey", "--probe-v3", "--examples"):
        parser.add_argument(name, required=True)
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--no-zlib", action="store_true", help="the build refuses compressed BLF containers")
    parser.add_argument("--sanitized", action="store_true", help="built with a sanitizer: memory figures do not hold")
    parser.add_argument("group")
    ARGS = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromName(ARGS.group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
