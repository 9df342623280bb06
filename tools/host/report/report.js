// The measurement page: summary, synchronised signal plots, trace and output,
// drawn from the JSON that qorvend-host wrote into #qv-data.
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("qv-data").textContent);
  // A window named in the address, read before the plots rewrite it.
  var linked = /^#t=([-+.\de]+),([-+.\de]+)$/.exec(location.hash);
  var status = { errors: window.qvErrors, plots: [], rows: [], drawn: 0, points: 0, ms: 0 };

  function el(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function row(cells, classes) {
    var tr = el("tr");
    cells.forEach(function (c, i) { tr.appendChild(el("td", classes && classes[i], c)); });
    return tr;
  }
  function table(head, rows, numeric) {
    var t = el("table"), thead = el("thead"), tbody = el("tbody"), htr = el("tr");
    head.forEach(function (h, i) { htr.appendChild(el("th", numeric && numeric[i] ? "num" : "", h)); });
    thead.appendChild(htr);
    rows.forEach(function (r) {
      tbody.appendChild(row(r, numeric && numeric.map(function (n) { return n ? "num" : ""; })));
    });
    t.appendChild(thead);
    t.appendChild(tbody);
    return t;
  }
  function seconds(us) { return (us / 1e6).toFixed(6); }
  function networkName(n) { return data.networks[n] !== undefined ? data.networks[n] : "network " + n; }
  // Where a frame came from: a node (its index), a live bus (-1) or the replay (-2).
  function sourceName(source, network) {
    if (source === -2) return "replay";
    if (source === -1) return "bus " + networkName(network);
    var node = data.nodes[source];
    return node && node.name ? node.name : "plug-in";
  }
  function nodeName(i) {
    var node = data.nodes[i];
    return node && node.name ? node.name : "plug-in";
  }
  // Rates over the time axis: under --fast a replay's log time, not the few
  // seconds the emulator took.
  function rate(frames) { return data.span > 0 ? (frames / data.span).toFixed(1) : "-"; }
  function number(v) { return v === null ? "-" : String(+v.toPrecision(10)); }

  // --- Summary ---
  (function summary() {
    var body = document.getElementById("summary-body");
    var grid = el("div", "summary-grid");
    var run = [["Plug-in", data.plugin], ["Database", data.database], ["Inputs", data.inputs.join(", ") || "none"],
               ["Start", data.start], ["Duration", data.seconds.toFixed(3) + " s" +
                (data.span > data.seconds + 0.001 ? " (time axis " + data.span.toFixed(3) + " s)" : "")], ["Stopped", data.reason],
               ["Exit status", String(data.status)]];
    grid.appendChild(table(["", ""], run));
    var nodes = table(["Node", "Plug-in", "Sent", "Received", "Dropped", "Stopped"], data.nodes.map(function (n) {
      return [n.name || "plug-in", n.plugin, n.sent, n.received, n.dropped, n.stop];
    }), [false, false, true, true, true, false]);
    nodes.id = "summary-nodes";
    grid.appendChild(nodes);
    grid.appendChild(table(["Network", "Received", "Sent", "Error frames", "Received/s", "Sent/s"], data.perNetwork.map(function (n) {
      return [networkName(n[0]), n[1], n[2], n[3], rate(n[1]), rate(n[2])];
    }), [false, true, true, true, true, true]));
    var messages = table(["ID", "Name", "Network", "Direction", "Frames", "Frames/s"], data.perMessage.map(function (m) {
      return [m[0], m[1], networkName(m[2]), m[3] ? "sent" : "received", m[4], rate(m[4])];
    }), [false, false, false, false, true, true]);
    messages.id = "summary-messages";
    var perMessage = el("div", "scroll");
    perMessage.appendChild(messages);
    grid.appendChild(perMessage);
    body.appendChild(grid);
    if (data.moreFrames > 0) {
      body.appendChild(el("p", "hint", data.moreFrames + " frames of " + (data.moreMessages > 0 ? data.moreMessages + " more " : "other ") +
                          "identifiers with fewer frames are not listed"));
    }
    if (data.warnings.length) {
      var warnings = el("details", "warnings");
      warnings.appendChild(el("summary", "warn", "Warnings (" + data.warnings.length + ")"));
      var list = el("ul", "warn");
      data.warnings.forEach(function (w) { list.appendChild(el("li", "", w)); });
      warnings.appendChild(list);
      body.appendChild(warnings);
    }
  })();

  // --- Signals over time: one plot per signal, one shared time axis ---
  var whole = [0, Math.max(data.span, 1e-3)];
  var plots = [];  // {graph, x (seconds), y, valueEl, unit}
  var syncing = false;

  function setRange(range, except) {
    if (syncing) return;
    syncing = true;
    // The window in the address (#t=FROM,TO): a link opens the page there.
    try { history.replaceState(null, "", "#t=" + range[0].toFixed(6) + "," + range[1].toFixed(6)); } catch (e) { }
    plots.forEach(function (p) {
      if (p.graph === except) return;
      var r = p.graph.xAxisRange();
      if (r[0] !== range[0] || r[1] !== range[1]) p.graph.updateOptions({ dateWindow: range });
    });
    syncing = false;
  }
  // The index of the last point at or before x (-1: none).
  function before(xs, x) {
    var lo = 0, hi = xs.length - 1, found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (xs[mid] <= x) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    return found;
  }
  function cursorAt(x, source) {
    document.getElementById("cursor-readout").textContent = "cursor at " + x.toFixed(6) + " s";
    plots.forEach(function (p) {
      var i = before(p.x, x);
      p.valueEl.textContent = i < 0 ? "" : number(p.y[i]) + (p.unit ? " " + p.unit : "");
      if (p.graph !== source) {
        if (i < 0) p.graph.clearSelection(); else p.graph.setSelection(i);
      }
    });
  }
  function wheel(graph, event) {
    event.preventDefault();
    var r = graph.xAxisRange(), span = r[1] - r[0];
    var area = graph.getArea();
    var at = graph.toDataXCoord(event.offsetX);
    if (!(at >= r[0] && at <= r[1])) at = (r[0] + r[1]) / 2;
    var range;
    if (event.shiftKey) {
      var shift = span * 0.1 * Math.sign(event.deltaY || event.deltaX);
      range = [r[0] + shift, r[1] + shift];
    } else {
      var factor = event.deltaY < 0 ? 0.8 : 1.25;
      range = [at - (at - r[0]) * factor, at + (r[1] - at) * factor];
    }
    if (area.w > 0) graph.updateOptions({ dateWindow: range });
    setRange(range, graph);
  }

  var groupsEl = document.getElementById("groups");
  if (!data.groups.length) groupsEl.appendChild(el("p", "hint", "No frame of a database message with signals was seen."));
  data.groups.forEach(function (g) {
    var label = g.name + " (" + g.id + ", " + networkName(g.network) + ")";
    var details = el("details", "group " + (g.sent ? "sent" : "received"));
    details.open = true;
    var summary = el("summary", "", label);
    summary.appendChild(el("span", "dir " + (g.sent ? "tx" : "rx"), g.sent ? "sent" : "received"));
    summary.appendChild(el("span", "hint", "  " + g.frames + " frames, " + rate(g.frames) + "/s"));
    details.appendChild(summary);
    details.dataset.message = g.name;
    details.dataset.direction = g.sent ? "sent" : "received";
    status.rows.push(label + (g.sent ? " sent" : " received"));
    groupsEl.appendChild(details);
    var members = [];
    g.signals.forEach(function (s) {
      var line = el("div", "signal");
      var labelEl = el("div", "label");
      labelEl.appendChild(el("div", "", s.name + (s.unit ? " [" + s.unit + "]" : "")));
      var valueEl = el("div", "value");
      labelEl.appendChild(valueEl);
      var plotEl = el("div", "plot");
      plotEl.dataset.signal = g.name + "." + s.name;
      line.appendChild(labelEl);
      line.appendChild(plotEl);
      details.appendChild(line);
      var x = new Array(s.t.length), rows = new Array(s.t.length), us = 0;
      for (var i = 0; i < s.t.length; ++i) {
        us += s.t[i];
        x[i] = us / 1e6;
        rows[i] = [x[i], s.v[i]];
      }
      status.points += rows.length;
      var plot = { x: x, y: s.v, valueEl: valueEl, unit: s.unit };
      plot.graph = new Dygraph(plotEl, rows.length ? rows : [[0, null]], {
        // Fixed labels: the charting library keys its series by label, and
        // a signal's name (such as "__proto__") is data, not a key.
        labels: ["s", "value"],
        dateWindow: whole,
        stepPlot: true,
        drawPoints: rows.length < 200,
        pointSize: 2,
        colors: [g.sent ? "#c46a00" : "#2a62b8"],
        legend: "never",
        axisLabelFontSize: 11,
        xAxisHeight: 18,
        yAxisLabelWidth: 60,
        axes: { x: { valueFormatter: function (v) { return v.toFixed(6) + " s"; } } },
        drawCallback: function (graph, initial) {
          if (initial) status.drawn++;
          else setRange(graph.xAxisRange(), graph);
        },
        highlightCallback: function (event, xValue) { cursorAt(xValue, plot.graph); },
        unhighlightCallback: function () {
          plots.forEach(function (p) { p.graph.clearSelection(); });
        },
        clickCallback: function (event, xValue) { showTrace(xValue); }
      });
      plotEl.addEventListener("wheel", function (event) { wheel(plot.graph, event); }, { passive: false });
      plots.push(plot);
      members.push(plot);
      status.plots.push(g.name + "." + s.name + (g.sent ? " sent" : " received"));
    });
    // A folded plot has no size: drawn anew when unfolded.
    details.addEventListener("toggle", function () {
      if (details.open) members.forEach(function (p) { p.graph.resize(); p.graph.updateOptions({ dateWindow: plots[0].graph.xAxisRange() }); });
    });
  });
  document.getElementById("reset-zoom").addEventListener("click", function () { setRange(whole, null); });
  document.getElementById("fold-all").addEventListener("click", function () {
    groupsEl.querySelectorAll("details").forEach(function (d) { d.open = false; });
  });
  document.getElementById("unfold-all").addEventListener("click", function () {
    groupsEl.querySelectorAll("details").forEach(function (d) { d.open = true; });
  });

  // The page's height is known now (a scroll bar may have narrowed it):
  // every plot takes the same width, so that their time axes line up.
  plots.forEach(function (p) { p.graph.resize(); });

  // --- Trace: the kept frames nearest a time ---
  var groupSignals = data.groups.map(function (g) { return g.signals; });
  var traceBody = document.querySelector("#trace-table tbody");
  document.getElementById("trace-note").textContent = data.trace.length + " frames kept: the first of each " +
      (data.sliceUs / 1000) + " ms";
  function showTrace(atSeconds) {
    document.getElementById("trace-time").value = atSeconds.toFixed(6);
    var at = atSeconds * 1e6, frames = data.trace;
    var lo = 0, hi = frames.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (frames[mid][0] < at) lo = mid + 1; else hi = mid; }
    var near = lo;
    if (lo > 0 && (lo === frames.length || at - frames[lo - 1][0] < frames[lo][0] - at)) near = lo - 1;
    traceBody.textContent = "";
    // [time, network, identifier, sent, bytes ("R" remote, "E" error frame), source, group, values...]
    for (var i = Math.max(0, near - 20); i < Math.min(frames.length, near + 21); ++i) {
      var f = frames[i], name = "", signals = "";
      if (f.length > 6) {
        var g = data.groups[f[6]];
        name = g.name;
        signals = groupSignals[f[6]].map(function (s, k) {
          return s.name + "=" + number(f[7 + k]) + (s.unit && f[7 + k] !== null ? " " + s.unit : "");
        }).join("  ");
      }
      var special = f[4] === "R" || f[4] === "E";
      var bytes = f[4] === "R" ? "remote" : f[4] === "E" ? "error frame" : f[4].replace(/(..)/g, "$1 ").trim();
      var length = special ? "" : String(f[4].length / 2);
      var tr = row([seconds(f[0]), f[2], name, networkName(f[1]), f[3] ? "Tx" : "Rx", sourceName(f[5], f[1]), length, bytes,
                    signals]);
      if (i === near) tr.className = "near";
      if (f[3]) tr.className += " tx";
      if (f[4] === "E") tr.className += " error";
      traceBody.appendChild(tr);
    }
  }
  document.getElementById("trace-time").addEventListener("change", function (e) {
    showTrace(parseFloat(e.target.value) || 0);
  });
  if (linked && +linked[1] < +linked[2]) {
    setRange([+linked[1], +linked[2]], null);
    showTrace(+linked[1]);
  } else {
    showTrace(0);
  }

  // --- Output, searchable ---
  var outputBody = document.querySelector("#output-table tbody");
  function showOutput(query) {
    query = query.toLowerCase();
    outputBody.textContent = "";
    var shown = 0, matches = 0;
    data.output.forEach(function (line) {
      if (query && line[1].toLowerCase().indexOf(query) < 0) return;
      ++matches;
      if (shown++ < 2000) outputBody.appendChild(row([seconds(line[0]), nodeName(line[2]), line[1]]));
    });
    document.getElementById("output-count").textContent = matches + " of " + data.output.length + " lines" +
        (matches > 2000 ? " (first 2000 shown)" : "") +
        (data.outputDropped ? "; " + data.outputDropped + " lines beyond the page's limit left out" : "");
  }
  document.getElementById("output-search").addEventListener("input", function (e) { showOutput(e.target.value); });
  showOutput("");

  status.ranges = [];  // the distinct time windows the plots show (one: in step)
  plots.forEach(function (p) {
    var r = p.graph.xAxisRange().map(function (v) { return +v.toFixed(6); });
    if (!status.ranges.some(function (q) { return q[0] === r[0] && q[1] === r[1]; })) status.ranges.push(r);
  });
  status.ms = Math.round(performance.now());
  var statusEl = document.getElementById("qv-status");
  statusEl.textContent = JSON.stringify(status);
})();
