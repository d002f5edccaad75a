"""The built package and the tools the tests compare it with."""
import os
import pathlib
import subprocess
import sys

import pytest

_ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, os.environ.get("HK_PYTHON_DIR", str(_ROOT / "build" / "python")))

import hkscs2008  # noqa: E402  (registers the codec)

CODEC = "big5-hkscs-2008"
HKCONV = os.environ.get("HK_HKCONV", str(_ROOT / "build" / "bin" / "hkconv"))
GLYPHFOLD = os.environ.get("HK_GLYPHFOLD", str(_ROOT / "build" / "lib" / "glyphfold.so"))


def hkconv(data, *args):
    """hkconv's output for data (and its exit status). A sanitizer runtime
    preloaded for the extension stays out of it (hkconv has its own)."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    r = subprocess.run([HKCONV, "-s", *args], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    return r.stdout, r.returncode


@pytest.fixture
def glyphfold():
    """The build tree's transliteration library in place of the installed one."""
    if not os.path.exists(GLYPHFOLD):
        pytest.skip("no glyphfold library in the build tree")
    hkscs2008._codec._set_translit_path(GLYPHFOLD)
    yield GLYPHFOLD
    hkscs2008._codec._set_translit_path(None)


@pytest.fixture
def no_glyphfold(tmp_path):
    """A transliteration library that is not there."""
    hkscs2008._codec._set_translit_path(str(tmp_path / "missing.so"))
    yield
    hkscs2008._codec._set_translit_path(None)
