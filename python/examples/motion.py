#!/usr/bin/env python3
"""Finds the clock times of motion in recordings and writes a CSV of events.

Motion is a change of the Y plane between pictures: the picture is cut into
blocks of --block pixels a side, each block's mean brightness compared with
the same block's in the picture before; a picture moves when more than
--area of its blocks changed by more than --threshold levels. Moving
pictures closer than --gap seconds make one event.

    motion.py camera1.rec camera2.rec -o events.csv
    motion.py --dask /archive/2026-12-24 -o events.csv      # a folder, on Dask
"""
from __future__ import annotations

import argparse
import csv
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import List

import numpy as np

import tavro

HEADER = ["recording", "start", "end", "start_index", "end_index", "peak_area"]


@dataclass
class Moment:
    """A moving picture: its index and clock, not its pixels (an event list
    must not hold a recording's pictures)."""
    index: int
    second: int
    microsecond: int
    area: float

    @property
    def seconds(self) -> float:
        return self.second + self.microsecond / 1e6

    @property
    def clock(self):
        return tavro.Frame(self.index, self.second, self.microsecond, None, 0, 0,
                           np.zeros(0, np.uint8)).clock


@dataclass
class Event:
    path: str
    start: Moment
    end: Moment
    peak: float  # the largest share of changed blocks

    def row(self) -> list:
        return [self.path, self.start.clock.isoformat(), self.end.clock.isoformat(),
                self.start.index, self.end.index, f"{self.peak:.4f}"]


def block_means(y: np.ndarray, block: int) -> np.ndarray:
    h, w = (y.shape[0] // block) * block, (y.shape[1] // block) * block
    return y[:h, :w].reshape(h // block, block, w // block, block).mean(axis=(1, 3), dtype=np.float32)


def motion_events(rec: tavro.Recording, threshold: float = 12.0, area: float = 0.01,
                  gap: float = 1.0, block: int = 8, every: int = 1) -> List[Event]:
    """The motion events of a recording (see the module's text)."""
    events: List[Event] = []
    current: List[Moment] = []
    previous = None

    def close_event() -> None:
        if current:
            events.append(Event(rec.path, current[0], current[-1], max(m.area for m in current)))
            current.clear()

    for frame in rec.frames:
        if frame.index % every:
            continue
        means = block_means(frame.yuv[0], block)
        if previous is not None and previous.shape == means.shape:
            changed = float(np.mean(np.abs(means - previous) > threshold))
            if changed > area:
                if current and frame.seconds - current[-1].seconds > gap:
                    close_event()
                current.append(Moment(frame.index, frame.second, frame.microsecond, changed))
        previous = means
    close_event()
    return events


class Finder:
    """motion_events with its options fixed: picklable, for Dask workers."""

    def __init__(self, **options) -> None:
        self.options = options

    def __call__(self, rec: tavro.Recording) -> List[Event]:
        return motion_events(rec, **self.options)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("inputs", nargs="+", help="recordings, or folders of *.rec files")
    ap.add_argument("-o", "--output", default="-", help="CSV file (default: standard output)")
    ap.add_argument("--threshold", type=float, default=12.0, help="change of a block, levels (12)")
    ap.add_argument("--area", type=float, default=0.01, help="share of blocks that must change (0.01)")
    ap.add_argument("--gap", type=float, default=1.0, help="seconds that join moving pictures (1)")
    ap.add_argument("--block", type=int, default=8, help="block side in pixels (8)")
    ap.add_argument("--every", type=int, default=1, help="look at every N-th picture (1)")
    ap.add_argument("--dask", action="store_true", help="spread the recordings over a Dask cluster")
    ap.add_argument("--scheduler", help="a Dask scheduler's address (default: a local cluster)")
    ap.add_argument("--workers", type=int, help="worker processes of the local cluster")
    args = ap.parse_args(argv)

    paths: List[str] = []
    for i in args.inputs:
        p = Path(i)
        paths += sorted(str(x) for x in p.glob("*.rec")) if p.is_dir() else [str(p)]
    finder = Finder(threshold=args.threshold, area=args.area, gap=args.gap, block=args.block,
                    every=args.every)
    if args.dask or args.scheduler:
        from tavro.dask import map_recordings
        per_file = map_recordings(finder, paths, client=args.scheduler, workers=args.workers,
                                  errors="ignore")
    else:
        per_file = []
        for p in paths:
            with tavro.open(p, errors="ignore") as rec:
                per_file.append(finder(rec))
    out = sys.stdout if args.output == "-" else open(args.output, "w", newline="")
    try:
        w = csv.writer(out)
        w.writerow(HEADER)
        for events in per_file:
            for e in events:
                w.writerow(e.row())
    finally:
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
