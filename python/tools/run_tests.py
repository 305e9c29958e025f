#!/usr/bin/env python3
"""Runs the package's pytest suite for CTest: `run_tests.py [PYTEST ARGS]`.

pytest exits 5 when it collects no tests (a filter that matches none): that
is no failure of the suite, so it becomes 0 here, with a note."""
import sys

import pytest

if __name__ == "__main__":
    code = int(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
    if code == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("run_tests: no tests collected")
        code = 0
    sys.exit(code)
