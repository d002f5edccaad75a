"""The python component installed as cmake --install lays it down, in a
site directory that a fresh interpreter reads (for the tests of start-up
registration and of Dask workers)."""
import glob
import os
import pathlib
import subprocess
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = os.environ.get("HK_BUILD_DIR", str(ROOT / "build"))
CMAKE = os.environ.get("HK_CMAKE", "cmake")


def clean_env(**extra):
    """The environment of a fresh interpreter: no PYTHONPATH to the build tree."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE", "PYTHONNOUSERSITE")}
    env.update(extra)
    return env


@pytest.fixture(scope="session")
def installed(tmp_path_factory):
    """cmake --install of the python component into a prefix, its package
    directory made the user site of PYTHONUSERBASE (site reads .pth files there)."""
    base = tmp_path_factory.mktemp("install")
    prefix = base / "prefix"
    subprocess.run([CMAKE, "--install", BUILD, "--component", "python", "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    found = glob.glob(str(prefix / "**" / "hkscs2008.pth"), recursive=True)
    assert len(found) == 1, "cmake --install put no hkscs2008.pth into the prefix"
    packages = pathlib.Path(found[0]).parent
    assert (packages / "hkscs2008" / "__init__.py").exists()
    user = base / "user"
    site_dir = user / os.path.relpath(sysconfig.get_path("purelib", "posix_user", {"userbase": str(user)}), user)
    site_dir.parent.mkdir(parents=True)
    site_dir.symlink_to(packages)
    return {"env": clean_env(PYTHONUSERBASE=str(user)), "packages": str(packages)}
