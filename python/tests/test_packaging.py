"""The install line of the README in a fresh virtual environment, and the
wheel that carries the library."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys

import pytest

import conftest

THREE_LINES = (
    "import sys, tavro\n"
    "frames = list(tavro.open(sys.argv[1]).frames)\n"
    "print(len(frames), frames[0].yuv[0].shape, frames[-1].clock.isoformat(), tavro.library_path)\n"
)


def venv(tmp_path):
    env_dir = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)], check=True)
    return env_dir / "bin" / "python"


def run(python, recording, env):
    # Only what the virtual environment installed: not the source tree.
    env = {k: v for k, v in env.items() if k != "PYTHONPATH"}
    out = subprocess.run([str(python), "-c", THREE_LINES, str(recording)], check=True,
                         capture_output=True, text=True, env=env, cwd="/").stdout
    return out.split()


def test_pip_install_in_a_fresh_venv(tmp_path, recordings):
    python = venv(tmp_path)
    source = tmp_path / "source"  # pip builds in the tree: keep the checkout clean
    shutil.copytree(conftest.HERE.parent, source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
    subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-deps",
                    str(source)], check=True, capture_output=True)
    env = dict(os.environ)
    count, *_rest, lib = run(python, recordings["small"], env)
    assert count == "75"
    assert lib == env["TAVRO_LIBRARY"]


def test_the_wheel_carries_the_library(tmp_path, recordings):
    script = conftest.REPO / "scripts" / "python-wheel"
    env = dict(os.environ, TAVRO_BUILD_DIR=str(conftest.BUILD))
    out = subprocess.run([str(script)], check=True, capture_output=True, text=True, env=env).stdout
    wheel = out.strip().splitlines()[-1]
    assert wheel.endswith(".whl") and "linux" in wheel
    python = venv(tmp_path)
    subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-deps", wheel], check=True,
                   capture_output=True)
    env = {k: v for k, v in os.environ.items() if k != "TAVRO_LIBRARY"}
    count, *_rest, lib = run(python, recordings["small"], env)
    assert count == "75"
    assert lib.startswith(str(tmp_path / "venv")), lib


def test_a_clear_import_error_names_what_was_tried(tmp_path):
    env = dict(os.environ, TAVRO_LIBRARY=str(tmp_path / "nowhere.so"), LD_LIBRARY_PATH="")
    code = "import tavro"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                       cwd=str(conftest.HERE.parent))
    if r.returncode == 0:
        pytest.skip("a tavro_mp4play library is installed on the system")
    assert "ImportError" in r.stderr and "nowhere.so" in r.stderr and "TAVRO_LIBRARY" in r.stderr
