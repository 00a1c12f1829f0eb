#!/usr/bin/python3
"""Reads a timeline written by `tovrin --trace FILE` and tells where the time
went, or draws it.

  bench/trace_view.py summary TRACE     where each page waited, the requests
                                        in flight and the overlap of the
                                        download with the conversion
  bench/trace_view.py svg TRACE OUT     a picture of the run: the requests
                                        (one row per request in flight), the
                                        conversion threads and the main thread
"""

import json
import sys
from collections import defaultdict


def load(path):
    events = json.load(open(path))
    spans = []  # (category, track id or None, name, begin µs, end µs, args, thread)
    open_spans = defaultdict(list)
    for e in sorted(events, key=lambda e: e["ts"]):
        if e["ph"] == "X":
            spans.append(("run", None, e["name"], e["ts"], e["ts"] + e["dur"],
                          e.get("args", {}), e["tid"]))
        elif e["ph"] == "b":
            open_spans[(e["cat"], e["id"], e["name"])].append(e)
        elif e["ph"] == "e":
            stack = open_spans[(e["cat"], e["id"], e["name"])]
            if stack:
                b = stack.pop()
                spans.append((e["cat"], e["id"], e["name"], b["ts"], e["ts"],
                              {**b.get("args", {}), **e.get("args", {})}, b["tid"]))
    names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M"}
    end = max((s[4] for s in spans), default=0)
    return spans, names, end


def of(spans, category, name):
    return [s for s in spans if s[0] == category and s[2] == name]


def total(spans):
    return sum(s[4] - s[3] for s in spans) / 1e6


def in_flight_steps(sent):
    """(time, requests in flight) at each change, from (begin, end) pairs."""
    changes = sorted([(b, 1) for b, _ in sent] + [(e, -1) for _, e in sent])
    level, steps = 0, []
    for at, step in changes:
        level += step
        steps.append((at, level))
    return steps


def summary(path):
    spans, _, end = load(path)
    gets = of(spans, "request", "GET")
    # Each try from its sending to its last byte.
    received = defaultdict(list)
    for s in of(spans, "request", "receiving"):
        received[s[1]].append(s)
    flights = []
    for s in of(spans, "request", "waiting for the answer"):
        done = min((r[4] for r in received[s[1]] if r[3] >= s[4] - 1), default=s[4])
        flights.append((s[3], done))
    print("run: %.3f s, %d requests (%d tries sent)" % (end / 1e6, len(gets), len(flights)))
    for name in ("queued", "rate-limit wait", "waiting for the answer", "receiving"):
        found = of(spans, "request", name)
        if found:
            print("  requests, %-24s %8.3f s in all, %6.1f ms each on average" %
                  (name, total(found), 1e3 * total(found) / len(found)))
    if flights:
        steps = in_flight_steps(flights)
        peak = max(level for _, level in steps)
        first_sent, last_done = flights[0][0], max(e for _, e in flights)
        second = sorted(b for b, _ in flights)[1] if len(flights) > 1 else last_done
        full_from = next((at for at, level in steps if level >= peak), first_sent)
        full_to = max(at for at, level in steps if level >= peak)
        below = 0.0
        for (at, level), (next_at, _) in zip(steps, steps[1:]):
            if full_from <= at < full_to and level < peak:
                below += next_at - at
        busy = sum(e - b for b, e in flights)
        print("  in flight: at most %d, %.2f on average from the first sent to the last done"
              % (peak, busy / max(last_done - first_sent, 1)))
        print("  the gap: start %.3f s (to the first request sent); first request alone %.3f s;"
              % (first_sent / 1e6, (second - first_sent) / 1e6))
        print("           filling up %.3f s; refills %.3f s (below %d in flight once full);"
              % ((full_from - second) / 1e6, below / 1e6, peak))
        print("           end %.3f s (last fall below %d to the last done), after it %.3f s"
              % ((last_done - full_to) / 1e6, peak, (end - last_done) / 1e6))
        ideal = busy / peak
        print("  requests' own time / %d: %.3f s" % (peak, ideal / 1e6))
    conversions = of(spans, "conversion", "converting")
    if conversions:
        last_body = max(s[4] for s in gets if s[5].get("outcome") == "body")
        work = total(conversions)
        before = sum(max(0, min(s[4], last_body) - s[3]) for s in conversions) / 1e6
        print("conversion: %d pages, %.3f s of conversion; %.0f%% of it done before the last body"
              " arrived (%.3f s left after it)" %
              (len(conversions), work, 100 * before / work, work - before))
        threads = {s[6] for s in conversions}
        idle = len(threads) * last_body / 1e6 - before
        print("  conversion threads: %d, idle %.3f s (thread seconds) before the last body" %
              (len(threads), idle))
        for category, name in (("conversion", "waiting for a thread"), ("run", "waiting for a worker"),
                               ("run", "in the worker"), ("run", "waiting for the page"),
                               ("run", "apply"), ("run", "save")):
            found = of(spans, category, name)
            if found:
                print("  pages, %-22s %8.3f s in all, %6.1f ms each on average" %
                      (name, total(found), 1e3 * total(found) / len(found)))
        # From the body's arrival to the page's conversion being queued: the
        # walk's order and the save (a page kept on disk converts once saved).
        arrived = {}
        for s in gets:
            if s[5].get("outcome") == "body":
                arrived[s[5]["url"].rsplit("/", 1)[1]] = s[4]
        queued = [(s[3] - arrived[s[5]["page"].rsplit("/", 1)[1]]) / 1e6
                  for s in of(spans, "conversion", "conversion")
                  if s[5].get("page", "").rsplit("/", 1)[1] in arrived]
        if queued:
            print("  pages, body arrived to queued  %8.3f s in all, %6.1f ms each on average" %
                  (sum(queued), 1e3 * sum(queued) / len(queued)))
    for name in ("walk", "conversion pass", "archive"):
        for s in of(spans, "run", name):
            print("phase %-16s %.3f s to %.3f s" % (name, s[3] / 1e6, s[4] / 1e6))


COLOURS = {"queued": "#d0d0d0", "rate-limit wait": "#f4a261", "waiting for the answer": "#8ecae6",
           "receiving": "#219ebc", "waiting for a worker": "#ffb703", "in the worker": "#2a9d8f",
           "save": "#8d99ae", "apply": "#e76f51", "waiting for the page": "#f1faee",
           "walk": "#edf2f4", "conversion pass": "#edf2f4", "archive": "#edf2f4"}


def svg(path, out):
    spans, names, end = load(path)
    rows = []  # (label, [(begin, end, name)])
    # Requests: packed greedily into as few rows as are in flight at once.
    lanes = []
    for s in sorted(spans, key=lambda s: s[3]):
        if s[0] != "request" or s[2] == "GET":
            continue
        for lane in lanes:
            if lane[-1][1] <= s[3] or lane[-1][3] == s[1]:
                lane.append((s[3], s[4], s[2], s[1]))
                break
        else:
            lanes.append([(s[3], s[4], s[2], s[1])])
    for i, lane in enumerate(lanes):
        rows.append(("request %d" % (i + 1), lane))
    threads = sorted({s[6] for s in spans if s[0] == "run"})
    for tid in threads:
        mine = [(s[3], s[4], s[2], None) for s in spans if s[0] == "run" and s[6] == tid]
        phases = [m for m in mine if m[2] in ("walk", "conversion pass", "archive")]
        steps = [m for m in mine if m not in phases]
        label = names.get(tid, "thread %d" % tid)
        if phases:
            rows.append((label + ": phases", phases))
        rows.append(("%s %d" % (label, tid), steps))
    width, left, row_height = 1200, 150, 14
    scale = (width - left - 10) / max(end, 1)
    height = 40 + row_height * len(rows) + 30
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
             'font-family="sans-serif" font-size="10">' % (width, height),
             '<rect width="100%" height="100%" fill="white"/>']
    for second in range(int(end / 1e6) + 1):
        x = left + second * 1e6 * scale
        parts.append('<line x1="%.1f" y1="20" x2="%.1f" y2="%d" stroke="#eee"/>' %
                     (x, x, height - 30))
        parts.append('<text x="%.1f" y="15">%d s</text>' % (x, second))
    for i, (label, boxes) in enumerate(rows):
        y = 25 + i * row_height
        parts.append('<text x="2" y="%d">%s</text>' % (y + 10, label))
        for begin, finish, name, _ in boxes:
            parts.append('<rect x="%.2f" y="%d" width="%.2f" height="%d" fill="%s"><title>%s'
                         '</title></rect>' % (left + begin * scale, y, max((finish - begin) * scale,
                                                                            0.5),
                                              row_height - 2, COLOURS.get(name, "#999"), name))
    x = left
    for name, colour in COLOURS.items():
        if name in ("conversion pass", "archive"):
            continue
        parts.append('<rect x="%d" y="%d" width="10" height="10" fill="%s" stroke="#999"/>'
                     '<text x="%d" y="%d">%s</text>' % (x, height - 22, colour, x + 13,
                                                        height - 13, name))
        x += 15 + 6 * len(name)
    parts.append("</svg>")
    open(out, "w").write("\n".join(parts) + "\n")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "summary":
        summary(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "svg":
        svg(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
