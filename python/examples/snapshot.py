#!/usr/bin/env python3
"""Saves the picture at a clock time of a recording as a PNG file.

    snapshot.py camera1.rec 2026-12-24T13:05:00+00:00 out.png

The clock is the recorder's (ISO 8601; without a zone it is UTC); the
picture saved is the first at or after it.
"""
import sys
from datetime import datetime

import tavro


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    path, when, out = sys.argv[1:]
    try:
        with tavro.open(path) as rec:
            frame = next(iter(rec.seek(clock=datetime.fromisoformat(when)).frames))
            frame.to_image().save(out)
            print(f"{out}: picture {frame.index} at {frame.clock.isoformat()}")
    except tavro.Error as e:
        print(f"snapshot: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
