"""End-to-end runs of qorvend-host with several nodes, and with live buses.

Usage: nodes_e2e_test.py (the arguments of host_e2e_test.py) GROUP

GROUP is Nodes (plug-ins on one simulated bus) or LiveBus (a UDP multicast
bus against python-can's own UdpMulticastBus, in a network namespace the
test makes; SocketCAN against a vcan interface where the kernel has one).
"""
import json
import os
import re
import shlex
import socket
import subprocess
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_e2e_test as base  # noqa: E402
from host_e2e_test import HostTest, page_dom  # noqa: E402


def ARGS():
    return base.ARGS


def candump_frames(path):
    """(identifier, data hex) of each line of a candump log, in order."""
    frames = []
    with open(path) as f:
        for line in f:
            ident, data = line.split()[2].split("#", 1)
            if data.startswith("#"):
                data = data[2:]  # a CAN FD frame: ID##F and the data
            frames.append((int(ident, 16), data))
    return frames


class Nodes(HostTest):
    """Plug-ins on one simulated bus: each node's frames reach the others."""

    def ping_pong(self, fast, count):
        log = self.path("frames.log")
        # Node 0 sends `count` frames of 0x100 and waits for as many answers;
        # node 1 answers each under 0x101 with the same bytes.
        env = {"QVPROBE_RX": "count", "QVPROBE_BURST_0": "%d:100:50" % count, "QVPROBE_MAIN_0": "frames:%d" % count,
               "QVPROBE_MAIN_1": "0", "QVPROBE_ANSWER_1": "1"}
        args = (["--fast"] if fast else []) + ["--log", log, "--node", "ecu=" + ARGS().probe, ARGS().probe]
        result = self.run_host(args, env=env)
        self.assertRan(result)
        frames = candump_frames(log)
        requests = [data for ident, data in frames if ident == 0x100]
        answers = [data for ident, data in frames if ident == 0x101]
        expected = ["%08X" % i for i in range(count)]
        self.assertEqual(requests, expected)
        self.assertEqual(answers, expected)
        # Each answer is written after its request.
        position = {frame: i for i, frame in enumerate(frames)}
        for data in expected:
            self.assertLess(position[(0x100, data)], position[(0x101, data)])
        self.assertIn("probe 0 rx-count %d\n" % count, result.out)
        self.assertIn("probe 1 rx-count %d\n" % count, result.out)
        self.assertIn("node ecu: %d frames sent, %d received\n" % (count, count), result.err)
        self.assertIn("node qorvend_host_probe: %d frames sent, %d received\n" % (count, count), result.err)

    def test_every_frame_answered_in_order(self):
        for fast in (True, False):
            with self.subTest(fast=fast):
                self.ping_pong(fast, 20000)

    def test_same_file_twice_keeps_two_states(self):
        # Node 0 sends, the others only listen: separate counters (and
        # ordinals) show separate globals; shared ones would print one count.
        for echo in (False, True):
            with self.subTest(echo=echo):
                env = {"QVPROBE_RX": "count", "QVPROBE_BURST_0": "300", "QVPROBE_MAIN": "0"}
                result = self.run_host(["--fast", "--no-log"] + (["--echo"] if echo else []) +
                                       [ARGS().probe, ARGS().probe, ARGS().probe], env=env)
                self.assertRan(result)
                self.assertIn("probe 0 rx-count %d\n" % (300 if echo else 0), result.out)
                self.assertIn("probe 1 rx-count 300\n", result.out)
                self.assertIn("probe 2 rx-count 300\n", result.out)
                self.assertIn("node qorvend_host_probe#3: 0 frames sent, 300 received", result.err)

    def test_replay_and_answers_in_time_order(self):
        lines = ["(%d.%06d) can0 200#%02X%02X" % (100 + i // 10, i % 10 * 100000, i, 255 - i) for i in range(40)]
        log = self.write("in.log", "\n".join(lines) + "\n")
        for fast in (["--fast"], []):
            with self.subTest(fast=fast):
                # Node 0 prints what it receives; node 1 answers each replayed frame.
                env = {"QVPROBE_MAIN": "0", "QVPROBE_RX_1": "count", "QVPROBE_ANSWER_1": "10"}
                result = self.run_host(fast + ["--no-log", "--replay", log, ARGS().probe, ARGS().probe], env=env)
                self.assertRan(result)
                received = [line.split()[2] + " " + line.split("data=")[1] for line in result.out.splitlines()
                            if line.startswith("rx ")]
                expected = []
                for i in range(40):
                    expected += ["id=200 %02X%02X" % (i, 255 - i), "id=210 %02X%02X" % (i, 255 - i)]
                self.assertEqual(received, expected)

    def test_two_nodes_and_a_replay_recorded_once_each(self):
        import can
        # The replay: 19 frames of 0x200 (one of them CAN FD) and an error frame.
        lines = ["(%d.%06d) can0 200#%02X%02X" % (100, i * 10000, i, 255 - i) for i in range(19)]
        lines[7] = "(100.070000) can0 200##1" + "07" * 12
        lines.append("(100.190000) can0 20000004#0000000000000000")
        replay = self.write("in.log", "\n".join(lines) + "\n")
        log, asc, blf, trc, page = (self.path(n) for n in ("bus.log", "bus.asc", "bus.blf", "bus.trc", "report.html"))
        # ecu answers every data frame it receives (0x200 -> 0x210, 0x300 -> 0x310);
        # the second node sends 5 frames of 0x300 and prints what it receives.
        env = {"QVPROBE_ANSWER_0": "10", "QVPROBE_RX_0": "count", "QVPROBE_MAIN_0": "frames:25",
               "QVPROBE_BURST_1": "5:300", "QVPROBE_MAIN_1": "frames:44"}
        result = self.run_host(["--replay", replay, "--log", log, "--asc", asc, "--blf", blf, "--trc", trc,
                                "--report", page, "--node", "ecu=" + ARGS().probe, ARGS().probe], env=env)
        self.assertRan(result)
        self.assertIn("node ecu: 24 frames sent, 25 received\n", result.err)
        self.assertIn("node qorvend_host_probe: 5 frames sent, 44 received\n", result.err)
        frames = candump_frames(log)
        self.assertEqual(len(frames), 49)  # each frame once: 20 replayed, 5 + 24 sent
        replayed = [f for f in frames if f[0] in (0x200, 0x20000004)]
        self.assertEqual(len(replayed), 20)
        # Every answer comes after the frame it answers.
        for i, (ident, data) in enumerate(frames):
            if ident in (0x210, 0x310):
                self.assertIn((ident - 0x10, data), frames[:i])
        for path in (asc, blf, trc):
            with self.subTest(log=os.path.basename(path)):
                messages = list(can.LogReader(path))
                # python-can 4.1 reads a TRC log's classic data frames only.
                self.assertEqual(len(messages), 49 - (3 if path == trc else 0))
                rx = {m.arbitration_id for m in messages if m.is_rx and not m.is_error_frame}
                tx = {m.arbitration_id for m in messages if not m.is_rx}
                self.assertEqual((rx, tx), ({0x200}, {0x210, 0x300, 0x310}))
                self.assertEqual(sum(m.is_error_frame for m in messages), 0 if path == trc else 1)
        data = base.report_data(page)
        self.assertEqual([(n["name"], n["plugin"], n["sent"], n["received"], n["stop"]) for n in data["nodes"]],
                         [("ecu", ARGS().probe, 24, 25, "Main returned"),
                          ("qorvend_host_probe", ARGS().probe, 5, 44, "Main returned")])
        self.assertEqual(data["perNetwork"], [[0, 19, 29, 1]])
        self.assertIn("node ecu: " + ARGS().probe, data["inputs"])
        sources = {}
        for f in data["trace"]:
            sources.setdefault(int(f[2], 16), set()).add(f[5])
        self.assertEqual(sources, {0x200: {-2}, 0x4: {-2}, 0x210: {0}, 0x310: {0}, 0x300: {1}})
        self.assertEqual([f[4] for f in data["trace"] if f[2] == "00000004"], ["E"])
        self.assertTrue(all(line[2] == 1 for line in data["output"] if line[1].startswith("rx ")))
        self.assertIn([0, "probe 0 rx-count 25"], [[line[2], line[1]] for line in data["output"]])
        # The page as a browser shows it: the nodes, each trace row's source
        # and each output line's node.
        dom = page_dom(self, page)
        if dom is None:
            return
        for shown in ("<td>ecu</td><td>%s</td><td class=\"num\">24</td><td class=\"num\">25</td>" % ARGS().probe,
                      "<td>200</td><td></td><td>HS_CAN</td><td>Rx</td><td>replay</td>",
                      "<td>210</td><td></td><td>HS_CAN</td><td>Tx</td><td>ecu</td>",
                      "<td>300</td><td></td><td>HS_CAN</td><td>Tx</td><td>qorvend_host_probe</td>",
                      "<td>qorvend_host_probe</td><td>rx net=0 id=210 "):
            self.assertTrue(shown in dom, shown)
        # The trace at the error frame's time.
        dom = page_dom(self, page, "#t=0.185,0.2")
        self.assertTrue(re.search(r'<tr class="[^"]*error"><td>[0-9.]+</td><td>00000004</td><td></td><td>HS_CAN</td>'
                                  r'<td>Rx</td><td>replay</td><td></td><td>error frame</td>', dom), "no error frame row")

    def test_host_values_shared(self):
        env = {"QVPROBE_MAIN": "0", "QVPROBE_PUT_0": "42=7.5", "QVPROBE_GET_1": "42"}
        result = self.run_host(["--no-log", ARGS().probe, ARGS().probe], env=env)
        self.assertRan(result)
        self.assertIn("value 42 found=1 number=7.500000 probe=1\n", result.out)

    def test_threads_send_and_share_values_at_once(self):
        # Two Main threads send and use host values while the loop delivers:
        # under ThreadSanitizer, this is where a race would show.
        env = {"QVPROBE_RX": "count", "QVPROBE_BURST": "3000:100:100", "QVPROBE_VALUES": "1",
               "QVPROBE_MAIN": "frames:3000"}
        result = self.run_host(["--no-log", ARGS().probe, ARGS().probe], env=env)
        self.assertRan(result)
        self.assertEqual(result.out.splitlines().count("rx-count 3000"), 2)

    def test_node_that_faults_is_named(self):
        env = {"QVPROBE_MAIN_0": "0", "QVPROBE_MAIN_1": "hang", "QVPROBE_SEND_1": "Nope=1"}
        result = self.run_host(["--no-log", "--duration", "0.1", "--stop-timeout", "0.2",
                                "--node", "tester=" + ARGS().probe, "--node", "gateway=" + ARGS().probe], env=env)
        self.assertRan(result, 1)
        self.assertIn("node \"gateway\": the plug-in's Main did not return", result.err)
        # Its warnings name it too.
        self.assertIn("warning: node \"gateway\": the database (built-in) has no database message \"Nope\"", result.err)
        self.assertNotIn("node \"tester\"", result.err)

    def test_bus_load_with_bitrate(self):
        env = {"QVPROBE_BURST_0": "1000", "QVPROBE_MAIN": "0", "QVPROBE_RX": "count"}
        result = self.run_host(["--no-log", "--duration", "0.5", "--bitrate", "HS CAN=500000",
                                ARGS().probe, ARGS().probe], env=env)
        self.assertRan(result)
        seconds = float(re.search(r"after (\d+\.\d+) s", result.err).group(1))
        load = re.search(r"network HS_CAN: 1000 frames, bus load (\d+\.\d+) % at 500000 bit/s\n", result.err)
        self.assertIsNotNone(load, result.err)
        # 1000 frames of 4 bytes with a standard identifier: 79 bits each.
        # The seconds are printed to the millisecond.
        self.assertAlmostEqual(float(load.group(1)), 100 * 79000 / (500000 * seconds), delta=0.1)

    def test_usage_errors(self):
        for args, words in ((["--bus", "Nowhere=udp:239.1.1.1:1"], "--bus: no network \"Nowhere\""),
                            (["--bus", "HS CAN=udp:239.1.1.1"], "expected udp:GROUP:PORT"),
                            (["--bitrate", "HS CAN=fast"], "--bitrate takes NETWORK=BITS"),
                            (["--node", "a=x.so", "--node", "a=y.so"], "two nodes named \"a\"")):
            with self.subTest(args=args):
                result = self.run_host(args + [ARGS().probe])
                self.assertEqual(result.returncode, 2, result.err)
                self.assertIn(words, result.err)

    def test_a_node_that_floods_waits_for_room(self):
        # Node a sends from Main without a pause; node b takes 1 ms a frame.
        # a waits while the bus's queue is full, the stop comes on time, and
        # every frame a sent is accounted for.
        env = {"QVPROBE_RX": "count", "QVPROBE_BURST_0": "100000000", "QVPROBE_MAIN_0": "0", "QVPROBE_MAIN_1": "0",
               "QVPROBE_RX_DELAY_1": "1"}
        result = self.run_host(["--no-log", "--duration", "1", "--node", "a=" + ARGS().probe,
                                "--node", "b=" + ARGS().probe], env=env, timeout=120)
        self.assertRan(result)
        self.assertIn("(duration reached)", result.err)
        sent = int(re.search(r"node a: (\d+) frames sent", result.err).group(1))
        received = int(re.search(r"node b: 0 frames sent, (\d+) received", result.err).group(1))
        left = re.search(r"frames sent and not delivered: (\d+) \(the measurement stopped first\)", result.err)
        dropped = re.search(r"node a: .*\n    (\d+) of them dropped", result.err)
        left = int(left.group(1)) if left else 0
        dropped = int(dropped.group(1)) if dropped else 0
        self.assertEqual(sent, received + left + dropped, result.err)
        # What waited is bounded by the queue (and the batch being delivered), not by a's pace.
        self.assertLessEqual(left, 2 * 16384)
        self.assertIn("probe 1 rx-count %d\n" % received, result.out)

    def test_missing_second_plugin_named(self):
        result = self.run_host(["--no-log", ARGS().probe, self.path("absent.so")])
        self.assertRan(result, 1)
        self.assertIn(self.path("absent.so") + ": no such plug-in file", result.err)


def vcan_interface():
    """A vcan interface's name, or None (no SocketCAN in the kernel, or no vcan)."""
    try:
        socket.socket(socket.AF_CAN, socket.SOCK_RAW, socket.CAN_RAW).close()
    except (AttributeError, OSError):
        return None
    out = subprocess.run(["ip", "-o", "link", "show", "type", "vcan"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        return line.split(":")[1].strip().split("@")[0]
    return None


# Run inside the namespace: python-can's bus and the emulator exchange
# COUNT frames each way; prints what it saw as JSON. HOST is the emulator's
# command as a JSON list (a cross build's programs start through its emulator).
PEER = textwrap.dedent(r'''
    import json, os, socket, subprocess, sys, threading, time
    import can
    from can.interfaces.udp_multicast import UdpMulticastBus
    group, port, count, host, probe, options = sys.argv[1:7]
    port, count, host, options = int(port), int(count), json.loads(host), json.loads(options)
    bus = UdpMulticastBus(channel=group, port=port, fd=True)
    try:
        bus._multicast._socket.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 64 << 20)
    except OSError:
        pass
    received = []
    def receive():
        while len(received) < count:
            m = bus.recv(5)
            if m is None:
                break
            if m.arbitration_id == 0x123:
                received.append(m)
    receiver = threading.Thread(target=receive)
    receiver.start()
    env = dict(os.environ, QVPROBE_BURST="%d:123:20" % count, QVPROBE_MAIN="frames:%d" % count)
    proc = subprocess.Popen(host + ["--no-status"] + options + ["--bus", "HS CAN=udp:%s:%d" % (group, port), probe],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    # The emulator has joined once its first frame arrives; then ours go out.
    deadline = time.monotonic() + 10
    while not received and time.monotonic() < deadline:
        time.sleep(0.01)
    sent = []
    for i in range(count if received else 0):
        extended, fd = i % 3 == 1, i % 10 == 7
        data = bytes([i >> 8 & 255, i & 255]) * (6 if fd else 2)
        m = can.Message(arbitration_id=(0x1234500 + i if extended else 0x321), is_extended_id=extended,
                        is_fd=fd, bitrate_switch=fd, data=data)
        bus.send(m)
        sent.append((m.arbitration_id, data.hex().upper()))
    out, err = proc.communicate(timeout=60)
    receiver.join()
    bus.shutdown()
    print(json.dumps({"status": proc.returncode, "out": out.decode(), "err": err.decode(), "sent": sent,
                      "received": [(m.arbitration_id, m.is_extended_id, m.is_fd, bytes(m.data).hex().upper())
                                   for m in received]}))
''')


# The frames of the live-bus exchange: python-can's 0x321 (a count in its
# first two bytes), the probe's 0x123 (a count in four).
LIVE_DBC = """BO_ 801 PeerStatus: 4 Peer
 SG_ Count : 7|16@0+ (1,0) [0|65535] "" Probe
BO_ 291 ProbeCount: 4 Probe
 SG_ Count : 7|32@0+ (1,0) [0|4294967295] "" Peer
"""


class LiveBus(HostTest):
    """Live buses: python-can's UdpMulticastBus as the peer; SocketCAN where the kernel has it."""

    def run_in_namespace(self, script, args, setup):
        """Runs `script` in a network namespace of its own; None where none can be made."""
        peer = self.write("peer.py", script)
        command = "ip link set lo up && ip link set lo multicast on && %s && exec /usr/bin/python3 %s %s" % (
            setup, peer, " ".join(shlex.quote(a) for a in args))
        for unshare in (["unshare", "-n"], ["unshare", "-rn"]):
            if subprocess.run(unshare + ["true"], capture_output=True).returncode == 0:
                return subprocess.run(unshare + ["sh", "-c", command], capture_output=True, timeout=240)
        return None

    def exchange(self, group, count, setup):
        log, asc, blf, trc, page = (self.path(name) for name in ("frames.log", "bus.asc", "bus.blf", "bus.trc",
                                                                  "report.html"))
        dbc = self.write("live.dbc", LIVE_DBC)
        options = ["--dbc", dbc, "--log", log, "--asc", asc, "--blf", blf, "--trc", trc, "--report", page]
        result = self.run_in_namespace(PEER, [group, "43113", str(count), json.dumps(base.host_command()), ARGS().probe,
                                              json.dumps(options)], setup)
        if result is None:
            self.skipTest("this machine cannot make a network namespace (unshare -n, unshare -rn): live bus not tested")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        seen = json.loads(result.stdout.decode().splitlines()[-1])
        self.assertEqual(seen["status"], 0, seen["err"])
        # python-can got every frame of the node, byte for byte, in order.
        self.assertEqual([(ident, extended, fd, data) for ident, extended, fd, data in seen["received"]],
                         [(0x123, False, False, "%08X" % i) for i in range(count)])
        sent = [(0x123, "%08X" % i) for i in range(count)]
        self.assertEqual([frame for frame in candump_frames(log) if frame[0] == 0x123], sent)
        self.assertEqual([[ident, data] for ident, data in candump_frames(log) if ident != 0x123], seen["sent"])
        # And the node got every frame python-can sent, in order, FD ones whole.
        got = [line for line in seen["out"].splitlines() if line.startswith("rx ")]
        self.assertEqual(len(got), count, seen["err"])
        self.assertEqual([[int(line.split()[2][3:], 16), line.split("data=")[1]] for line in got], seen["sent"])
        self.assertEqual(sum(" len=12 " in line for line in got), count // 10)
        self.assertEqual(sum(" flags=0x20 " in line for line in got), count // 3)
        self.assertIn("live bus udp:%s:43113: %d frames out, %d in\n" % (group, count, count), seen["err"])
        self.check_live_record(seen, count, asc, blf, trc, page, group)

    def check_live_record(self, seen, count, asc, blf, trc, page, group):
        """The logs and the report hold both directions: python-can's frames
        received (Rx), the plug-in's sent (Tx)."""
        import can
        peer = [(ident, data) for ident, data in seen["sent"]]
        sent = [(0x123, "%08X" % i) for i in range(count)]
        for path in (asc, blf, trc):
            with self.subTest(log=os.path.basename(path)):
                messages = list(can.LogReader(path))
                rx = [(m.arbitration_id, bytes(m.data).hex().upper()) for m in messages if m.is_rx]
                tx = [(m.arbitration_id, bytes(m.data).hex().upper()) for m in messages if not m.is_rx]
                # python-can 4.1 reads a TRC log's classic frames only.
                expected_rx = [f for f in peer if len(f[1]) <= 16] if path == trc else peer
                self.assertEqual(rx, expected_rx)
                self.assertEqual(tx, sent)
        data = base.report_data(page)
        self.assertEqual(data["perNetwork"], [[0, count, count, 0]])
        self.assertIn("--bus HS CAN=udp:%s:43113" % group, data["inputs"])
        self.assertEqual([(n["sent"], n["received"]) for n in data["nodes"]], [(count, count)])
        # Received frames are plotted as such, decoded through the database.
        groups = {(g["name"], g["sent"]): g for g in data["groups"]}
        peer_values = {int(d[:4], 16) for ident, d in peer if ident == 0x321}
        plotted = groups[("PeerStatus", False)]["signals"][0]["v"]
        self.assertTrue(plotted and set(plotted) <= peer_values, plotted[:10])
        self.assertEqual(max(plotted), max(peer_values))
        self.assertEqual(groups[("PeerStatus", False)]["frames"], len([f for f in peer if f[0] == 0x321]))
        self.assertEqual(max(groups[("ProbeCount", True)]["signals"][0]["v"]), count - 1)
        # The trace tells the live bus (-1) from the node (0).
        self.assertEqual({(f[3], f[5]) for f in data["trace"]}, {(0, -1), (1, 0)})

    def test_udp_multicast_ipv4_with_python_can(self):
        self.exchange("239.74.163.2", 10000, "ip route add 224.0.0.0/4 dev lo")

    def test_udp_multicast_ipv6_with_python_can(self):
        # Linux loops IPv6 multicast back only over an interface that takes
        # it; where python-can's own pair cannot talk, neither can we.
        check = textwrap.dedent('''
            import can
            from can.interfaces.udp_multicast import UdpMulticastBus
            g = "ff15:7079:7468:6f6e:6465:6d6f:6d63:6173"
            a, b = UdpMulticastBus(channel=g, port=43113), UdpMulticastBus(channel=g, port=43113)
            a.send(can.Message(arbitration_id=1, data=b"1"))
            print("ok" if b.recv(1) is not None else "none")
        ''')
        setup = "ip -6 route add ff00::/8 dev lo"
        result = self.run_in_namespace(check, [], setup)
        if result is None or b"ok" not in result.stdout:
            self.skipTest("IPv6 multicast does not loop back in a network namespace here (python-can's own pair "
                          "exchanges nothing): the IPv6 live bus is not tested")
        self.exchange("ff15:7079:7468:6f6e:6465:6d6f:6d63:6173", 2000, setup)

    def test_a_flood_the_plugin_cannot_keep_up_with(self):
        # python-can sends 50000 frames at once; the plug-in takes 1 ms a
        # frame. The stop comes on time, and what the node did not get is
        # counted: dropped with the queue full, or left at the stop.
        script = textwrap.dedent(r'''
            import json, os, socket, subprocess, sys, time
            import can
            from can.interfaces.udp_multicast import UdpMulticastBus
            host, probe = json.loads(sys.argv[1]), sys.argv[2]
            bus = UdpMulticastBus(channel="239.74.163.2", port=43115)
            env = dict(os.environ, QVPROBE_BURST="1:123", QVPROBE_MAIN="0", QVPROBE_RX="count", QVPROBE_RX_DELAY="1")
            proc = subprocess.Popen(host + ["--no-status", "--no-log", "--duration", "1",
                                            "--bus", "HS CAN=udp:239.74.163.2:43115", probe],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            # The emulator has joined once its frame arrives.
            first = bus.recv(30)
            # A datagram that is no CAN frame (its data an integer): dropped and counted.
            raw = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            raw.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
            raw.sendto(bytes.fromhex("82ae6172626974726174696f6e5f696401a46461746103"), ("239.74.163.2", 43115))
            for i in range(50000 if first is not None else 0):
                bus.send(can.Message(arbitration_id=0x321, is_extended_id=False, data=bytes([i & 255]) * 8))
            out, err = proc.communicate(timeout=120)
            bus.shutdown()
            print(json.dumps({"first": first is not None, "status": proc.returncode, "out": out.decode(),
                              "err": err.decode()}))
        ''')
        result = self.run_in_namespace(script, [json.dumps(base.host_command()), ARGS().probe],
                                       "ip route add 224.0.0.0/4 dev lo")
        if result is None:
            self.skipTest("this machine cannot make a network namespace (unshare -n, unshare -rn): live bus not tested")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        seen = json.loads(result.stdout.decode().splitlines()[-1])
        self.assertTrue(seen["first"], seen["err"])
        self.assertEqual(seen["status"], 0, seen["err"])
        err = seen["err"]
        self.assertIn("(duration reached)", err)
        came = int(re.search(r"live bus udp:239.74.163.2:43115: \d+ frames out, (\d+) in\n", err).group(1))
        received = int(re.search(r"rx-count (\d+)\n", seen["out"]).group(1))
        dropped = re.search(r"(\d+) of them dropped: the nodes did not keep up", err)
        left = re.search(r"(\d+) of them not delivered: the measurement stopped first", err)
        dropped = int(dropped.group(1)) if dropped else 0
        left = int(left.group(1)) if left else 0
        self.assertEqual(came, received + dropped + left, err)
        self.assertGreater(dropped + left, 0, err)
        self.assertIn("live bus udp:239.74.163.2:43115: 1 datagrams dropped as not a CAN frame\n", err)

    def test_bus_that_fails_stops_the_measurement(self):
        # The route to the group goes away while the node sends: the send
        # fails, the bus is named, the measurement stops with status 1.
        script = textwrap.dedent(r'''
            import json, subprocess, sys, time
            from can.interfaces.udp_multicast import UdpMulticastBus
            host, probe = json.loads(sys.argv[1]), sys.argv[2]
            bus = UdpMulticastBus(channel="239.74.163.2", port=43113)
            env = {"QVPROBE_BURST": "100000:123:1", "QVPROBE_MAIN": "wait", "PATH": "/usr/bin:/bin"}
            proc = subprocess.Popen(host + ["--no-status", "--no-log", "--bus", "HS CAN=udp:239.74.163.2:43113", probe],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
            first = bus.recv(10)
            subprocess.run(["ip", "route", "del", "224.0.0.0/4", "dev", "lo"], check=True)
            _, err = proc.communicate(timeout=30)
            print("first" if first is not None else "none", proc.returncode)
            sys.stdout.write(err.decode())
        ''')
        result = self.run_in_namespace(script, [json.dumps(base.host_command()), ARGS().probe], "ip route add 224.0.0.0/4 dev lo")
        if result is None:
            self.skipTest("this machine cannot make a network namespace (unshare -n, unshare -rn): live bus not tested")
        out = result.stdout.decode()
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(out.startswith("first 1\n"), out)
        self.assertIn("udp:239.74.163.2:43113: send: ", out)
        self.assertIn("(live bus failed)", out)

    def test_bus_that_cannot_open_is_named(self):
        # Where the kernel has no SocketCAN (these machines) the socket
        # fails; elsewhere the interface that does not exist.
        result = self.run_host(["--no-log", "--bus", "HS CAN=socketcan:qvnone0", ARGS().probe],
                               env={"QVPROBE_MAIN": "0"})
        self.assertRan(result, 1)
        self.assertIn("socketcan:qvnone0: ", result.err)

    def test_socketcan_vcan(self):
        iface = vcan_interface()
        if iface is None:
            self.skipTest("no SocketCAN in this kernel, or no vcan interface: the SocketCAN bus is not tested here "
                          "(it shares its frame path with the UDP bus, tested above)")
        import can
        peer = can.Bus(interface="socketcan", channel=iface, fd=True)
        env = {"QVPROBE_BURST": "500:123", "QVPROBE_MAIN": "frames:501", "QVPROBE_RX": "count"}
        proc = subprocess.Popen(base.host_command("--no-status", "--no-log", "--bus", "HS CAN=socketcan:" + iface,
                                                  ARGS().probe), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, **env))
        got = []
        while len(got) < 500:
            m = peer.recv(10)
            self.assertIsNotNone(m, "no frame from the emulator")
            got.append(bytes(m.data).hex().upper())
        for i in range(500):
            peer.send(can.Message(arbitration_id=0x321, data=bytes([i & 255])))
        peer.send(can.Message(is_error_frame=True, arbitration_id=0x4))
        out, err = proc.communicate(timeout=60)
        peer.shutdown()
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertEqual(got, ["%08X" % i for i in range(500)])
        # 500 frames and the error frame.
        self.assertIn("rx-count 501\n", out.decode())


def main():
    import argparse
    parser = argparse.ArgumentParser()
    for name in ("--host", "--plugin", "--probe", "--probe-nokey", "--probe-v3", "--examples"):
        parser.add_argument(name, required=True)
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--no-zlib", action="store_true")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("group")
    base.ARGS = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromName(base.ARGS.group, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
