"""Spreading the recordings of an archive over a Dask cluster.

Each worker process reads its recordings through its own ports: a process
has 64, so at most 64 recordings are open at once in one worker (threads of
one worker share them; a 65th raises tavro.Error naming the limit). With no
client given, a ``distributed.LocalCluster`` of worker processes on this
machine is made for the call and shut down after it; ``client`` may be a
``distributed.Client`` or a scheduler's address ("tcp://host:8786").
"""
from __future__ import annotations

import os
import uuid
from contextlib import contextmanager
from typing import Any, Callable, Iterable, Iterator, List, Optional, Union

from .errors import Error
from .recording import Recording

try:
    import dask.bag as _bag
    import distributed as _distributed
except ImportError as e:  # pragma: no cover - both are dependencies of the tests
    raise ImportError("tavro.dask needs dask and distributed (Debian: python3-dask, "
                      "python3-distributed)") from e

# How long a call waits for the cluster to start and for each result.
START_TIMEOUT = 60.0


@contextmanager
def _client(client: Union[None, str, "_distributed.Client"], workers: Optional[int]):
    if isinstance(client, _distributed.Client):
        yield client
        return
    if isinstance(client, str):
        with _distributed.Client(client, timeout=START_TIMEOUT) as c:
            yield c
        return
    n = workers or min(4, os.cpu_count() or 1)
    # One thread a worker: the decode already runs on the port's own
    # thread, and processes do not share a GIL.
    with _distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=40) as cluster, \
            _distributed.Client(cluster, timeout=START_TIMEOUT) as c:
        yield c


def _apply(fn: Callable[[Recording], Any], path: str, options: dict) -> Any:
    with Recording(path, **options) as rec:
        return fn(rec)


def map_recordings(fn: Callable[[Recording], Any], paths: Iterable[Union[str, os.PathLike]],
                   client: Union[None, str, "_distributed.Client"] = None, *,
                   workers: Optional[int] = None, timeout: Optional[float] = None,
                   **options) -> List[Any]:
    """fn(recording) for every path, each on a worker, results in the order
    of the paths. fn must be importable by the workers (a function of a
    module on their path, not one typed at a prompt). ``options`` go to
    Recording (errors=, queue_size=). ``timeout`` bounds the wait for all
    results (None: no bound)."""
    paths = [os.fspath(p) for p in paths]
    if not paths:
        return []
    with _client(client, workers) as c:
        # Keys of their own for each call: a key of an earlier call, being
        # cancelled, would cancel this call's task of the same name.
        call = uuid.uuid4().hex[:12]
        futures = [c.submit(_apply, fn, p, options, pure=False,
                            key=f"tavro-{call}-{i}-{os.path.basename(p)}")
                   for i, p in enumerate(paths)]
        try:
            return c.gather(futures, errors="raise") if timeout is None else \
                [f.result(timeout=timeout) for f in futures]
        finally:
            for f in futures:
                f.cancel()


def _read_frames(paths: List[str], fn: Optional[Callable], options: dict) -> Iterator[Any]:
    for path in paths:
        with Recording(path, **options) as rec:
            for frame in rec.frames:
                yield (path, frame) if fn is None else fn(path, frame)


def frames_bag(paths: Iterable[Union[str, os.PathLike]], fn: Optional[Callable] = None,
               **options) -> "_bag.Bag":
    """A dask.bag of the archive's frames: (path, Frame) pairs, or
    fn(path, frame) for each (better: pictures are large, a bag of what fn
    keeps of them travels cheaply). One partition a recording; compute it
    on any scheduler (a distributed Client makes it run on the cluster)."""
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise Error("frames_bag needs at least one recording")
    return _bag.from_sequence([[p] for p in paths], npartitions=len(paths)).map_partitions(
        lambda part: list(_read_frames([p for group in part for p in group], fn, options)))


def frame_count(recording: Recording) -> int:
    """Pictures decoded from a recording (a function the workers can import)."""
    return sum(1 for _ in recording.frames)
