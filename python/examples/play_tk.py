#!/usr/bin/env python3
"""Plays a recording in a Tk window through the library's own display.

    play_tk.py camera1.rec [--seconds N]

Keys: space pause / play on, + and - speed, . and , one picture forward /
back, s snapshot (BMP next to the recording), q or Escape quit. The window
closes at the end of the recording (or after --seconds).
"""
from __future__ import annotations

import argparse
import sys
from pathlib import Path

import tavro


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("recording")
    ap.add_argument("--seconds", type=float, help="quit after this long")
    args = ap.parse_args(argv)
    try:
        import tkinter as tk
    except ImportError:
        print("play_tk: needs tkinter (Debian: python3-tk)", file=sys.stderr)
        return 1

    with tavro.open(args.recording) as rec:
        width, height = rec.size
        total = len(rec)
    root = tk.Tk()
    root.title(Path(args.recording).name)
    # The library draws into the frame's own X11 window.
    video = tk.Frame(root, width=width, height=height, background="black")
    video.pack(fill="both", expand=True)
    status = tk.Label(root, anchor="w")
    status.pack(fill="x")
    root.update()

    player = tavro.Player()
    player.open(args.recording)
    player.play(video.winfo_id())
    paused = False

    def key(event) -> None:
        nonlocal paused
        k = event.keysym
        if k in ("q", "Escape"):
            root.destroy()
        elif k == "space":
            paused = not paused
            player.pause(paused)
        elif k in ("plus", "KP_Add"):
            player.speed = min(4, player.speed + 1)
        elif k in ("minus", "KP_Subtract"):
            player.speed = max(-4, player.speed - 1)
        elif k == "period":
            player.step()
        elif k == "comma":
            player.step_back()
        elif k == "s":
            out = Path(args.recording).with_suffix(f".{player.frame}.bmp")
            player.snapshot(out)

    def tick() -> None:
        frame = player.frame
        status.config(text=f"picture {frame} of {total}   speed {player.speed:+d}"
                      + ("   paused" if paused else ""))
        if frame >= total - 1 and not paused:
            root.after(500, root.destroy)
            return
        root.after(100, tick)

    root.bind("<Key>", key)
    if args.seconds:
        root.after(int(args.seconds * 1000), root.destroy)
    root.after(100, tick)
    try:
        root.mainloop()
    finally:
        last = player.frame
        player.close()
    print(f"played to picture {last} of {total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
