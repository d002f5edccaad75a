"""Runs pytest, or reports a skip (exit status 77) when it is not installed;
under CI (CI=true) a missing pytest fails, so that no run is skipped unseen."""
import os
import sys

# Guarded: processes that multiprocessing spawns (Dask's workers) import
# this file again as their main module.
if __name__ == "__main__":
    try:
        import pytest
    except ImportError:
        print("pytest is not installed for %s (apt-get install python3-pytest): Python codec tests skipped"
              % sys.executable)
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
    sys.exit(pytest.main(sys.argv[1:]))
