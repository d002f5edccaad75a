"""Runs pytest, or reports a skip (exit status 77) when it is not installed."""
import sys

# Guarded: processes that multiprocessing spawns (Dask's workers) import
# this file again as their main module.
if __name__ == "__main__":
    try:
        import pytest
    except ImportError:
        print("pytest is not installed for %s (apt-get install python3-pytest): Python codec tests skipped"
              % sys.executable)
        sys.exit(77)
    sys.exit(pytest.main(sys.argv[1:]))
