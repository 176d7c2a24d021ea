#!/usr/bin/env python3
"""What each large-book mechanism of the library gains, side by side.

    bench/mechanisms.py CONTACTS_BENCH BOOK [RUNS [GAP]]

For each mechanism, round trips of BOOK (a load and a save in a process of
their own, as `contacts_bench replay`) with the mechanism as the library has
it and with it switched off (or changed), in turns, RUNS pairs back to back
and RUNS pairs after GAP seconds idle before each run (default 5 and 10):
the median and spread of each side's time and peak resident memory, and the
gain of the mechanism (the other side's median over its own).
"""

import os
import statistics
import subprocess
import sys
import time

# name, the switch that takes the mechanism away, loads per round trip.
MECHANISMS = [
    ("write-behind thread", {"CONTACTS_BENCH_WRITE_BEHIND": "0"}, 1),
    ("small pages where free pages are reported", {"CONTACTS_BENCH_PAGES": "huge"}, 1),
    ("a part a processor, not 8", {"CONTACTS_BENCH_PARTS": "8"}, 1),
    ("a part a processor, not 4", {"CONTACTS_BENCH_PARTS": "4"}, 1),
    ("a part a processor, not 2", {"CONTACTS_BENCH_PARTS": "2"}, 1),
]


def run(bench, book, out, loads, extra):
    env = dict(os.environ)
    env.update(extra)
    start = time.monotonic()
    child = subprocess.Popen([bench, "replay", out] + [book] * loads, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    child.returncode = status
    os.unlink(out)
    if status != 0:
        sys.exit("a round trip failed")
    return seconds, usage.ru_maxrss * 1024


def spread(values, unit, scale=1.0):
    median = statistics.median(values)
    return "%8.3f%s (%.3f - %.3f, %+.0f %% / %+.0f %%)" % (
        median * scale, unit, min(values) * scale, max(values) * scale,
        (min(values) / median - 1) * 100, (max(values) / median - 1) * 100)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    bench, book = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    gap = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    size = os.stat(book).st_size
    out = book + ".mechanisms-save.csv"
    only = os.environ.get("MECHANISMS_ONLY")
    run(bench, book, out, 1, {})
    print("%s, %.1f MB, %d pairs each" % (book, size / 1e6, runs))
    for name, switch, loads in MECHANISMS:
        if only and only not in name:
            continue
        for pause in (0, gap):
            with_it, without = [], []
            for _ in range(runs):
                time.sleep(pause)
                with_it.append(run(bench, book, out, loads, {}))
                time.sleep(pause)
                without.append(run(bench, book, out, loads, switch))
            times = [t for t, _ in with_it], [t for t, _ in without]
            peaks = [m / size for _, m in with_it], [m / size for _, m in without]
            print("%s, %s (%d load%s a trip):" % (
                name, "after %d s idle" % pause if pause else "back to back", loads, "s" if loads > 1 else ""))
            print("  with it     %s   peak %s" % (spread(times[0], " s"), spread(peaks[0], " x the file")))
            print("  without it  %s   peak %s" % (spread(times[1], " s"), spread(peaks[1], " x the file")))
            print("  gain        %.2f x in time, %.2f x in peak memory" % (
                statistics.median(times[1]) / statistics.median(times[0]),
                statistics.median(peaks[1]) / statistics.median(peaks[0])))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
