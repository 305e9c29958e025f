"""Fixtures: recordings written by the project's own tools, FFmpeg as the
reference decoder."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
BUILD = Path(os.environ.get("TAVRO_BUILD_DIR", REPO / "build"))

os.environ.setdefault("TAVRO_LIBRARY", str(BUILD / "libtavro_mp4play.so"))
os.environ.setdefault("SDL_AUDIODRIVER", "dummy")
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE.parent / "examples"))
# Worker processes (Dask) import the package and the examples the same way.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(HERE.parent), str(HERE.parent / "examples")] + [p for p in [os.environ.get("PYTHONPATH")] if p])


def tool(name: str) -> str:
    path = BUILD / name
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return str(path)


def synth(out: Path, **options) -> Path:
    args = [tool("tavro-mux"), "synth", "-o", str(out)]
    for key, value in options.items():
        args += [f"--{key.replace('_', '-')}", str(value)]
    subprocess.run(args, check=True, capture_output=True)
    return out


def ffmpeg() -> str:
    path = shutil.which("ffmpeg")
    if not path:
        pytest.skip("ffmpeg is not installed")
    return path


@pytest.fixture(scope="session")
def recordings(tmp_path_factory):
    """Small recordings written once for the session."""
    d = tmp_path_factory.mktemp("recordings")
    return {
        # 3 s at 25 fps, key frames every 25: the common case.
        "small": synth(d / "small.rec", size="176x144", duration=3, gop=25,
                       start_second=1700000000, start_microsecond=250000),
        # A width off libswscale's 16-pixel vectors, odd key-frame interval.
        "odd": synth(d / "odd.rec", size="200x120", frames=40, gop=13),
        "video_only": synth(d / "video.rec", size="176x144", frames=30, stream_type=1),
    }


@pytest.fixture(scope="session")
def export(recordings, tmp_path_factory):
    """The recordings' H.264 and sound copied into Matroska for FFmpeg."""
    d = tmp_path_factory.mktemp("exports")
    cache = {}

    def get(name: str) -> Path:
        if name not in cache:
            out = d / f"{name}.mkv"
            subprocess.run([tool("tavro-mux"), "export", str(recordings[name]), "-o", str(out)],
                           check=True, capture_output=True)
            cache[name] = out
        return cache[name]
    return get


def motion_recording(out: Path, boxes=((2, 4),), duration=6) -> Path:
    """A still grey picture with a white box shown during each (start, end)
    span of seconds: motion where a box appears and where it goes."""
    src = out.with_suffix(".mkv")
    draw = ",".join(f"drawbox=x=40:y=30:w=60:h=50:color=white:t=fill:enable='between(t,{a},{b})'"
                    for a, b in boxes)
    subprocess.run([ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c=gray:s=176x144:r=25:d={duration}", "-vf", draw, "-c:v", "ffv1", str(src)],
                   check=True)
    subprocess.run([tool("tavro-mux"), "convert", str(src), "-o", str(out), "--audio", "none"],
                   check=True, capture_output=True)
    return out


@pytest.fixture(scope="session")
def x_display():
    """A private Xvfb for the window tests; skipped without one."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        pytest.skip("no Xvfb")
    import random
    import time
    for _ in range(10):
        number = random.randint(200, 900)
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        proc = subprocess.Popen([xvfb, f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                break
            time.sleep(0.05)
        if proc.poll() is None:
            try:
                yield f":{number}"
            finally:
                proc.terminate()
                proc.wait(10)
            return
    pytest.skip("Xvfb did not start")
