#!/usr/bin/env python3
"""Prints a recording's key frames: index, clock (UTC) and time from the start.

    keyframes.py camera1.rec
"""
import sys

import tavro


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with tavro.open(sys.argv[1]) as rec:
        keys = rec.keyframes
        first = keys[0].clock if keys else None
        for k in keys:
            print(k.index, k.clock.isoformat(), f"{(k.clock - first).total_seconds():.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
