"""Finding and loading libtavro_mp4play.so, with every export declared.

The library is looked for, in order: the path in TAVRO_LIBRARY; next to this
package (a wheel carries it there; the FFmpeg, SDL and spandsp libraries it
needs are the system's); the system's library path.
"""
from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Iterator

from . import _prototypes

SONAME = "libtavro_mp4play.so.1"


def _candidates() -> Iterator[str]:
    env = os.environ.get("TAVRO_LIBRARY")
    if env:
        yield env
    here = Path(__file__).resolve().parent
    for name in (SONAME, "libtavro_mp4play.so"):
        yield str(here / name)
    # A bare name: the dynamic loader's own search (LD_LIBRARY_PATH, the
    # cache of ldconfig, the default directories).
    yield SONAME
    yield "libtavro_mp4play.so"


def _declare(lib: ctypes.CDLL) -> list[str]:
    """Gives every export its result and argument types; returns those the
    loaded library does not have (an older library than the header)."""
    absent = []
    for name, (restype, params) in _prototypes.EXPORTS.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            absent.append(name)
            continue
        fn.restype = restype
        fn.argtypes = [t for _, t in params]
    return absent


def load() -> tuple[ctypes.CDLL, str, list[str]]:
    tried = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path} ({e})")
            continue
        return lib, path, _declare(lib)
    raise ImportError(
        "tavro: cannot load the tavro_mp4play library; tried:\n  " + "\n  ".join(tried)
        + "\nset TAVRO_LIBRARY to the library's path, or install it where the loader finds it")


lib, path, absent_exports = load()


def has(name: str) -> bool:
    """Whether the loaded library has the export (TAVRO_MP4Play_ left off)."""
    full = "TAVRO_MP4Play_" + name
    return full in _prototypes.EXPORTS and full not in absent_exports


def fn(name: str):
    """The export TAVRO_MP4Play_<name>."""
    return getattr(lib, "TAVRO_MP4Play_" + name)
