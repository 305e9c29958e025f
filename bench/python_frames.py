#!/usr/bin/env python3
"""The Python package against the C interface, PyAV and OpenCV.

    python3 bench/python_frames.py [--build build] [--seconds 40] [--size 704x576]
                                   [--hour] [--runs 3]

1. Frames a second through Recording.frames (the yuv planes of every
   picture touched) against the C decode-callback playback
   (build/bench/bench_decode_play on the same file) and against PyAV
   decoding the same H.264 (exported with tavro-mux export) on one thread.
   tavro-play --headless (the same decode callback through the shared
   library, its whole decode time) is a second C figure.
   Goals: at least 0.95 of the C figure and at least PyAV's.
2. Frame.rgb() against cv2.cvtColor(COLOR_YUV2RGB_YV12) on the same
   planes, milliseconds a picture. Goal: at most 1.1 times OpenCV's.
3. With --hour: the resident memory while a 1-hour recording (352x288) is
   read to the end, sampled every 2,500 pictures. Goal: flat.
4. With --dask: the time tavro.dask.map_recordings takes over 8 recordings
   (704x576, 40 s each) on a LocalCluster of 1, 2 and 4 worker processes,
   best of three.

Each figure is the median of --runs runs, in turn, on one machine; run it
under `nice` on a quiet machine for figures to compare.
"""
from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

TOP = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOP / "python"))


def sh(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, text=True, **kw)


def python_rate(path: str) -> tuple:
    import tavro
    with tavro.open(path) as rec:
        n = 0
        checksum = 0
        first = last = 0.0
        for f in rec.frames:
            y, u, v = f.yuv
            checksum += int(y[-1, -1]) + int(v[-1, -1])
            now = time.perf_counter()
            if n == 0:
                first = now
            last = now
            n += 1
    return n, (n - 1) / (last - first)


def c_rate(build: Path, path: str, frames: int) -> float:
    out = sh(build / "bench" / "bench_decode_play", path, frames, env=dict(os.environ, SDL_AUDIODRIVER="dummy"))
    m = re.search(r"([\d.]+) frames/s", out.stderr)
    return float(m.group(1))


def player_rate(build: Path, path: str) -> float:
    """tavro-play --headless: the shared library's decode callback, as a
    program linked against it sees it."""
    out = sh(build / "tavro-play", "--headless", path, env=dict(os.environ, SDL_AUDIODRIVER="dummy"))
    m = re.search(r"([\d.]+) pictures a second", out.stdout + out.stderr)
    return float(m.group(1))


def pyav_rate(h264: str) -> tuple:
    import av
    with av.open(h264) as container:
        stream = container.streams.video[0]
        stream.thread_type = "NONE"
        stream.codec_context.thread_count = 1
        n = 0
        first = last = 0.0
        for frame in container.decode(stream):
            planes = frame.to_ndarray()  # yuv420p as numpy, as Recording gives it
            _ = int(planes[-1, -1])
            now = time.perf_counter()
            if n == 0:
                first = now
            last = now
            n += 1
    return n, (n - 1) / (last - first)


def rgb_times(path: str, count: int = 200) -> tuple:
    import tavro
    with tavro.open(path) as rec:
        frames = []
        for f in rec.frames:
            frames.append(f)
            if len(frames) == count:
                break
    w, h = frames[0].width, frames[0].height
    out = np.empty((h, w, 3), np.uint8)
    t = time.perf_counter()
    for f in frames:
        f.rgb(out)
    ours = (time.perf_counter() - t) / len(frames) * 1000
    try:
        import cv2
    except ImportError:
        return ours, None
    cv2.setNumThreads(1)
    t = time.perf_counter()
    for f in frames:
        cv2.cvtColor(f.buffer.reshape(h * 3 // 2, w), cv2.COLOR_YUV2RGB_YV12, dst=out)
    theirs = (time.perf_counter() - t) / len(frames) * 1000
    return ours, theirs


def hour_memory(build: Path, tmp: Path) -> list:
    path = tmp / "hour.rec"
    if not path.exists():
        sh(build / "tavro-mux", "synth", "-o", path, "--size", "352x288", "--duration", 3600, "--crf", 35)
    import tavro

    def rss_kib() -> int:
        for line in open("/proc/self/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0
    samples = []
    n = 0
    with tavro.open(path) as rec:
        for f in rec.frames:
            n += 1
            if f.index % 2500 == 0:
                samples.append((f.index, rss_kib()))
    samples.append((n, rss_kib()))
    return samples


def dask_times(build: Path, tmp: Path) -> dict:
    import distributed
    import tavro.dask
    paths = []
    for i in range(8):
        p = tmp / f"d40-{i}.rec"
        if not p.exists():
            sh(build / "tavro-mux", "synth", "-o", p, "--size", "704x576", "--duration", 40)
        paths.append(str(p))
    times = {}
    for n in (1, 2, 4):
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None, silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            tavro.dask.map_recordings(tavro.dask.frame_count, paths[:n], client=client)  # warm
            best = float("inf")
            for _ in range(3):  # the best of three: the machine's load only slows a run
                t = time.perf_counter()
                tavro.dask.map_recordings(tavro.dask.frame_count, paths, client=client)
                best = min(best, time.perf_counter() - t)
            times[n] = best
    return times


def decode_report(args, frames, p, cc, av_, rec, py, c, c2) -> None:
    print(f"decode {args.size}, {frames} pictures, median of {args.runs} runs taken in turn:")
    print(f"  Recording.frames   {p:8.1f} frames/s   ({min(py):.0f} .. {max(py):.0f})")
    # The ratio of each run's pair, then their median: the machine's load
    # drifts less within a pair than over the whole measurement.
    pc = statistics.median(a / b for a, b in zip(py, c))
    print(f"  C decode callback  {cc:8.1f} frames/s   ({min(c):.0f} .. {max(c):.0f}); "
          f"python/C per run, median {pc:.3f} (goal >= 0.95)")
    pp = statistics.median(a / b for a, b in zip(py, c2))
    print(f"  tavro-play headless {statistics.median(c2):7.1f} frames/s   ({min(c2):.0f} .. {max(c2):.0f}); "
          f"python/player per run, median {pp:.3f}")
    if av_:
        a = statistics.median(av_)
        pa = statistics.median(x / y for x, y in zip(py, av_))
        print(f"  PyAV, 1 thread     {a:8.1f} frames/s   ({min(av_):.0f} .. {max(av_):.0f}); "
              f"python/PyAV per run, median {pa:.3f} (goal >= 1.0)")
    else:
        print("  PyAV not installed (python3-av)")
    ours, theirs = rgb_times(str(rec))
    print(f"rgb {args.size}: Frame.rgb() {ours:.3f} ms", end="")
    if theirs is None:
        print("; cv2 not installed (python3-opencv)")
    else:
        print(f", cv2.cvtColor {theirs:.3f} ms, ratio {ours / theirs:.3f} (goal <= 1.1)")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(TOP / "build"))
    ap.add_argument("--seconds", type=float, default=40)
    ap.add_argument("--size", default="704x576")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--hour", action="store_true")
    ap.add_argument("--dask", action="store_true")
    ap.add_argument("--no-decode", action="store_true", help="skip parts 1 and 2")
    ap.add_argument("--tmp", default=None, help="where the recordings are kept between runs")
    args = ap.parse_args()
    build = Path(args.build)
    os.environ.setdefault("TAVRO_LIBRARY", str(build / "libtavro_mp4play.so"))
    os.environ["PYTHONPATH"] = os.pathsep.join([str(TOP / "python"), os.environ.get("PYTHONPATH", "")])
    tmp = Path(args.tmp or tempfile.mkdtemp(prefix="tavro-pybench-"))
    tmp.mkdir(parents=True, exist_ok=True)
    rec = tmp / f"bench-{args.size}-{args.seconds}.rec"
    if not rec.exists():
        sh(build / "tavro-mux", "synth", "-o", rec, "--size", args.size, "--duration", args.seconds)
    mkv, h264 = rec.with_suffix(".mkv"), rec.with_suffix(".h264")
    if not h264.exists():
        sh(build / "tavro-mux", "export", rec, "-o", mkv, "--no-audio")
        sh("ffmpeg", "-v", "error", "-y", "-i", mkv, "-c", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264", h264)

    py, c, c2, av_ = [], [], [], []
    frames = 0
    for _ in range(0 if args.no_decode else args.runs):
        frames, rate = python_rate(str(rec))
        py.append(rate)
        c.append(c_rate(build, str(rec), frames))
        c2.append(player_rate(build, str(rec)))
        try:
            av_.append(pyav_rate(str(h264))[1])
        except ImportError:
            pass
    if args.no_decode:
        py = c = [1.0]
    p, cc = statistics.median(py), statistics.median(c)
    if not args.no_decode:
        decode_report(args, frames, p, cc, av_, rec, py, c, c2)
    if args.hour:
        samples = hour_memory(build, tmp)
        rss = [kib for _, kib in samples[1:]]
        print(f"1-hour recording 352x288: {samples[-1][0]} pictures; resident memory "
              f"{min(rss) / 1024:.1f} .. {max(rss) / 1024:.1f} MiB after the first 2,500 "
              f"(first sample {samples[0][1] / 1024:.1f} MiB)")
    if args.dask:
        t = dask_times(build, tmp)
        print(f"dask, 8 recordings 704x576 x 40 s, best of 3 (machine load {os.getloadavg()[0]:.0f}): " +
              ", ".join(f"{n} workers {s:.1f} s (x{t[1] / s:.2f})" for n, s in t.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
