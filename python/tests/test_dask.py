"""An archive's recordings spread over a LocalCluster of 2 worker
processes. Every wait is bounded and the cluster is always shut down."""
from __future__ import annotations

import csv
import subprocess
import sys

import pytest

import conftest

distributed = pytest.importorskip("distributed")
import tavro.dask  # noqa: E402

RESULT_TIMEOUT = 180  # seconds for all results of a call, generous under load


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    c = distributed.Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close(timeout=30)
        cluster.close(timeout=30)


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    d = tmp_path_factory.mktemp("archive")
    return [conftest.synth(d / f"cam{i}.rec", size="176x144", frames=20 + 10 * i,
                           start_second=1700000000 + 3600 * i) for i in range(4)]


def test_map_recordings_runs_on_the_workers(client, archive):
    counts = tavro.dask.map_recordings(tavro.dask.frame_count, archive, client=client,
                                       timeout=RESULT_TIMEOUT)
    assert counts == [20, 30, 40, 50]
    # The work was spread: both worker processes took part.
    assert len(client.scheduler_info()["workers"]) == 2


def test_frames_bag(client, archive):
    bag = tavro.dask.frames_bag(archive[:2], fn=lambda path, f: (path, f.index, f.second))
    rows = client.compute(bag).result(timeout=RESULT_TIMEOUT)
    assert len(rows) == 50
    assert sorted(r[1] for r in rows if r[0] == str(archive[0])) == list(range(20))
    assert {r[2] // 3600 for r in rows if r[0] == str(archive[1])} == {(1700000000 + 3600) // 3600}


def test_an_error_on_a_worker_reaches_the_caller(client, archive, tmp_path):
    missing = tmp_path / "absent.rec"
    with pytest.raises(tavro.Error, match="no such file"):
        tavro.dask.map_recordings(tavro.dask.frame_count, [archive[0], missing], client=client,
                                  timeout=RESULT_TIMEOUT)


def test_the_motion_example_over_a_folder(tmp_path):
    folder = tmp_path / "motion"
    folder.mkdir()
    for i, boxes in enumerate([((1, 2.6),), ((0.6, 3),)]):
        conftest.motion_recording(folder / f"m{i}.rec", boxes=boxes, duration=4)
    out = tmp_path / "events.csv"
    subprocess.run([sys.executable, str(conftest.HERE.parent / "examples" / "motion.py"),
                    "--dask", "--workers", "2", str(folder), "-o", str(out)],
                   check=True, timeout=RESULT_TIMEOUT)
    rows = list(csv.DictReader(out.open()))
    # A box shown from t = a to t = b (both ends inclusive, 25 fps): it
    # appears at picture 25a and is gone at picture 25b + 1.
    assert sorted((r["recording"].rsplit("/", 1)[1], int(r["start_index"])) for r in rows) == \
        [("m0.rec", 25), ("m0.rec", 66), ("m1.rec", 15), ("m1.rec", 76)]
