"""The closing rules every object holding a port shares."""
from __future__ import annotations

from typing import TypeVar

T = TypeVar("T", bound="Closing")


class Closing:
    """A holder of a port: a context manager, closed when it is collected.

    Subclasses give close(); one that must not raise from the collector
    (a kept callback error, say) overrides _close_when_collected().
    """

    def close(self) -> None:
        raise NotImplementedError

    def _close_when_collected(self) -> None:
        self.close()

    def __enter__(self: T) -> T:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self._close_when_collected()
        except Exception:  # noqa: BLE001 - at interpreter exit the library may be gone
            pass
