#!/usr/bin/env python3
"""Runs signal_monitor in qorvend-host with --report and opens the page in
headless Chromium (Debian's chromium): the page must load without script
errors, draw a plot for every decoded signal and a row for every message,
and a screenshot of it is saved.

Usage: report_in_browser.py HOST PLUGIN SCREENSHOT.png
Exits 77 (skipped) where chromium is not installed."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

host, plugin, screenshot = sys.argv[1:4]
chromium = shutil.which("chromium")
if chromium is None:
    print("skipped: no chromium (scripts/install-deps.sh installs it)")
    sys.exit(77)

here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="qorvend-report-")
try:
    page = os.path.join(work, "signal_monitor.html")
    result = subprocess.run([host, "--no-status", "-q", "--dbc", os.path.join(here, "monitor.dbc"),
                             "--replay", os.path.join(here, "monitor.log"),
                             "--values", os.path.join(here, "monitor.values"),
                             "--key", "0.5:s", "--duration", "5", "--no-log", "--report", page, plugin],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr

    # The browser gets a profile of its own, and no network: the page needs none.
    runs = []

    def browser():
        """Chromium's command line, with a profile of each run's own."""
        runs.append(os.path.join(work, "profile%d" % len(runs)))
        return [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--user-data-dir=" + runs[-1], "--proxy-server=127.0.0.1:9", "--window-size=1280,1100",
                "--virtual-time-budget=5000"]
    def load(url):
        """The page's DOM once loaded, and the status its script wrote."""
        dom = subprocess.run(browser() + ["--dump-dom", url], capture_output=True, text=True, timeout=120).stdout
        found = re.search(r'<pre id="qv-status"[^>]*>(.*?)</pre>', dom, re.S)
        assert found and found.group(1), "the page's script did not run to its end:\n" + dom[-2000:]
        return dom, json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&"))

    dom, status = load("file://" + page)
    print(json.dumps(status, indent=1))
    assert status["errors"] == [], status["errors"]
    # Every signal of monitor.dbc: BenchStatus received (replayed), MonitorTick sent.
    expected_plots = ["BenchStatus.Counter received", "BenchStatus.Level received", "BenchStatus.Mode received",
                      "MonitorTick.Tick sent", "MonitorTick.Received sent"]
    assert status["plots"] == expected_plots, status["plots"]
    assert status["drawn"] == len(expected_plots), status
    assert status["rows"] == ["BenchStatus (120, HS_CAN) received", "MonitorTick (121, HS_CAN) sent"], status["rows"]
    # Each plot's canvas is in the document, and the trace and output are filled.
    assert len(re.findall(r'<div class="plot" data-signal="[^"]+"[^>]*><div', dom)) == len(expected_plots)
    assert "signal_monitor: 3 received, last level 16909.062 V" in dom
    assert re.search(r'<tr class="near"><td>0\.000000</td><td>120</td><td>BenchStatus</td>', dom), "trace"
    # All plots on one time axis: the whole measurement, or the window a link names.
    assert len(status["ranges"]) == 1 and status["ranges"][0][0] == 0, status["ranges"]
    dom, zoomed = load("file://" + page + "#t=0.25,1.5")
    assert zoomed["errors"] == [] and zoomed["ranges"] == [[0.25, 1.5]], zoomed
    assert re.search(r'<tr class="near[^"]*"><td>0\.[23]\d+</td>', dom), "the trace at the window's start"

    os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
    subprocess.run(browser() + ["--screenshot=" + os.path.abspath(screenshot), "file://" + page],
                   capture_output=True, timeout=120)
    with open(screenshot, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", "no screenshot"
    print("signal_monitor report in the browser: passed; screenshot", screenshot)
finally:
    shutil.rmtree(work, ignore_errors=True)
