#!/usr/bin/env python3
"""soak-plot.py CSV SVG: qaldren-soak's samples as a plain SVG, one panel per
measure (resident memory, descriptors, threads, record size), the batches
and the main window's uploads side by side."""
import csv
import sys

MEASURES = [("rss_kb", "resident memory (MiB)", 1 / 1024), ("heap_kb", "heap in use (MiB)", 1 / 1024), ("fds", "open descriptors", 1),
            ("threads", "threads", 1), ("record_bytes", "record.jsonl (KiB)", 1 / 1024)]
PHASES = [("batch", "batches of 32 registers", "#1f5fa8"), ("window", "main-window uploads", "#b8420f")]
W, H, PAD, TOP = 300, 120, 46, 22


def main():
    rows = list(csv.DictReader(open(sys.argv[1])))
    measures = [m for m in MEASURES if rows and m[0] in rows[0]]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="11">'
           % (len(PHASES) * (W + PAD) + PAD, len(measures) * (H + TOP + 24) + 10),
           '<rect width="100%" height="100%" fill="white"/>']
    for mi, (key, label, scale) in enumerate(measures):
        for pi, (phase, title, colour) in enumerate(PHASES):
            pts = [(int(r["n"]), float(r[key]) * scale) for r in rows if r["phase"] == phase]
            x0, y0 = PAD + pi * (W + PAD), 10 + mi * (H + TOP + 24) + TOP
            out.append('<text x="%d" y="%d">%s: %s</text>' % (x0, y0 - 8, title, label))
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#999"/>' % (x0, y0, W, H))
            if not pts:
                continue
            nmax = max(p[0] for p in pts) or 1
            lo, hi = min(p[1] for p in pts), max(p[1] for p in pts)
            lo, hi = (0, hi * 1.1) if key not in ("rss_kb", "heap_kb") else (lo * 0.9, hi * 1.05)
            if hi <= lo:
                hi = lo + 1
            xy = ["%.1f,%.1f" % (x0 + W * n / nmax, y0 + H - H * (v - lo) / (hi - lo)) for n, v in pts]
            out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="1.5"/>' % (" ".join(xy), colour))
            for tick, v in ((y0 + H, lo), (y0 + 4, hi)):
                out.append('<text x="%d" y="%d" text-anchor="end">%.4g</text>' % (x0 - 3, tick, v))
            out.append('<text x="%d" y="%d" text-anchor="end">%d</text>' % (x0 + W, y0 + H + 13, nmax))
            out.append('<text x="%d" y="%d">0</text>' % (x0, y0 + H + 13))
    out.append("</svg>")
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
