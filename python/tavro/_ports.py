"""The process's 64 ports, handed out one owner at a time."""
from __future__ import annotations

import threading
from typing import Optional

from .errors import Error

PORT_COUNT = 64
_lock = threading.Lock()
_taken: set[int] = set()


def take(port: Optional[int] = None) -> int:
    """Reserves a port: the one asked for, or the lowest free one."""
    with _lock:
        if port is not None:
            if not 0 <= port < PORT_COUNT:
                raise Error(f"port {port} is outside 0..{PORT_COUNT - 1}")
            if port in _taken:
                raise Error(f"port {port} is in use in this process")
            _taken.add(port)
            return port
        for p in range(PORT_COUNT):
            if p not in _taken:
                _taken.add(p)
                return p
    raise Error(f"all {PORT_COUNT} ports of this process are in use: close a Recording, "
                "Stream or Player first")


def give_back(port: int) -> None:
    with _lock:
        _taken.discard(port)


def in_use() -> int:
    with _lock:
        return len(_taken)
