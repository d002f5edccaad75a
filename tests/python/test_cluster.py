"""The Python codec on a Dask cluster: a real LocalCluster of worker
processes (no mocks) that find the codec as any fresh interpreter does,
through the installed hkscs2008.pth. hkscs2008.cluster.convert gives the
bytes, statuses and report lines of hkconv -r; dask.bag.read_text and
dask.dataframe.read_csv read Big5-HKSCS-2008 with the codec's name; the
recipe in docs/archives.md runs as written."""
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

from installed_util import ROOT, installed  # noqa: F401  (a fixture)

distributed = pytest.importorskip("distributed")
import dask.bag  # noqa: E402

from hkscs2008 import cluster  # noqa: E402

HKCONV = os.environ.get("HK_HKCONV", str(ROOT / "build" / "bin" / "hkconv"))


@pytest.fixture(scope="module", autouse=True)
def worker_hkconv(tmp_path_factory):
    """The hkconv workers run: under ASan the interpreter has the runtime
    preloaded, which hkconv (with its own) must not get."""
    global HKCONV
    if "LD_PRELOAD" in os.environ:
        wrapper = tmp_path_factory.mktemp("hkconv") / "hkconv"
        wrapper.write_text('#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' % HKCONV)
        wrapper.chmod(0o755)
        HKCONV = str(wrapper)
    yield


@pytest.fixture(scope="module")
def client(installed):
    # Worker processes start from this environment: the installed site
    # directory, not the build tree's PYTHONPATH.
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(installed["env"], HKCONV=HKCONV)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as lc, distributed.Client(lc) as c:
            yield c
    finally:
        os.environ.clear()
        os.environ.update(saved)


def tree(root):
    """Nested files: text, a character Big5-HKSCS-2008 lacks, illegal input,
    an empty file, a link (skipped), a name that is no UTF-8."""
    (root / "mail" / "2001").mkdir(parents=True)
    (root / "docs").mkdir()
    (root / "mail" / "2001" / "a.txt").write_bytes("香港\n".encode() * 100)
    (root / "mail" / "b.txt").write_bytes("©\n".encode())
    (root / "docs" / "bad.txt").write_bytes(b"ok \xff\n")
    (root / "docs" / "empty").write_bytes(b"")
    (root / os.fsdecode(b"name-\xff.txt")).write_bytes(b"x\n")
    os.symlink("mail/b.txt", str(root / "link"))


def hkconv_tree(src, dst, *options):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    r = subprocess.run([HKCONV, *options, "-r", str(src), "--output-dir", str(dst), "--report", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    return r.returncode, r.stdout


def files(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def test_convert_gives_hkconvs_bytes_statuses_and_report(client, tmp_path):
    tree(tmp_path / "src")
    status, lines = hkconv_tree(tmp_path / "src", tmp_path / "by-hkconv", "-f", "UTF-8")
    reports = cluster.convert(str(tmp_path / "src"), str(tmp_path / "by-dask"), client=client, options=["-f", "UTF-8"])
    assert files(tmp_path / "by-dask") == files(tmp_path / "by-hkconv")
    assert cluster.worst_status(reports) == status == 1
    cluster.write_report(reports, str(tmp_path / "report.jsonl"))
    ours = (tmp_path / "report.jsonl").read_bytes().replace(b"/by-dask/", b"/by-hkconv/")
    assert ours == lines  # the same lines, byte for byte
    by_path = {r["path"]: r for r in reports}
    assert by_path[str(tmp_path / "src" / "link")]["skipped"] == "symbolic link"
    assert by_path[str(tmp_path / "src" / "docs" / "bad.txt")]["status"] == 1


def test_command_line_on_an_existing_scheduler(client, installed, tmp_path):
    tree(tmp_path / "src")
    status, lines = hkconv_tree(tmp_path / "src", tmp_path / "by-hkconv", "-f", "UTF-8", "--unmappable=error")
    env = dict(installed["env"], HKCONV=HKCONV)
    r = subprocess.run([sys.executable, "-m", "hkscs2008", "convert", "--scheduler", client.scheduler.address,
                        "-f", "UTF-8", "--unmappable=error", "--report", str(tmp_path / "r.jsonl"),
                        str(tmp_path / "src"), str(tmp_path / "by-dask")], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    assert r.returncode == status == 1, r.stderr.decode()
    assert files(tmp_path / "by-dask") == files(tmp_path / "by-hkconv")
    assert (tmp_path / "r.jsonl").read_bytes().replace(b"/by-dask/", b"/by-hkconv/") == lines
    assert b"cannot convert U+00A9" in r.stderr
    # Resumed: what exists is left alone.
    r = subprocess.run([sys.executable, "-m", "hkscs2008", "convert", "--scheduler", client.scheduler.address,
                        "-f", "UTF-8", "--skip-existing", "--report", str(tmp_path / "r2.jsonl"),
                        str(tmp_path / "src"), str(tmp_path / "by-dask")], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    skipped = [json.loads(x)["skipped"] for x in (tmp_path / "r2.jsonl").read_text().splitlines()]
    assert skipped.count("exists") == 3 and r.returncode == 1  # bad.txt fails again


def test_bag_and_dataframe_read_big5_hkscs_on_the_workers(client, tmp_path):
    dd = pytest.importorskip("dask.dataframe")
    for i in range(3):
        (tmp_path / ("%d.txt" % i)).write_bytes(("第%d行 香港\n次行 Ê̄\n" % i).encode("big5-hkscs-2008"))
        (tmp_path / ("%d.csv" % i)).write_bytes(("區,數\n九龍,%d\n新界,1\n" % i).encode("big5-hkscs-2008"))
    lines = dask.bag.read_text(str(tmp_path / "*.txt"), encoding="big5-hkscs-2008").compute()
    assert sorted(lines) == sorted(["第%d行 香港\n" % i for i in range(3)] + ["次行 Ê̄\n"] * 3)
    df = dd.read_csv(str(tmp_path / "*.csv"), encoding="big5-hkscs-2008")
    assert df.groupby("區")["數"].sum().compute().to_dict() == {"九龍": 3, "新界": 3}


def test_readme_recipe_runs_as_written(installed, tmp_path):
    """docs/archives.md's Dask recipe, in a fresh interpreter, on an archive it names."""
    readme = (ROOT / "docs" / "archives.md").read_text()
    block = re.search(r"<!-- dask recipe -->\s*```python\n(.*?)```", readme, re.S)
    assert block, "docs/archives.md has no Dask recipe"
    archive = tmp_path / "archive"
    (archive / "mail").mkdir(parents=True)
    (archive / "tables").mkdir()
    (archive / "mail" / "1.txt").write_bytes("香港\n九龍\n".encode("big5-hkscs-2008"))
    (archive / "tables" / "1.csv").write_bytes("區,數\n九龍,2\n".encode("big5-hkscs-2008"))
    env = dict(installed["env"], HKCONV=HKCONV)
    r = subprocess.run([sys.executable, "-c", block.group(1)], env=env, cwd=str(tmp_path), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    assert r.returncode == 0, r.stderr.decode()
    assert (tmp_path / "utf8" / "mail" / "1.txt").read_text() == "香港\n九龍\n"
    assert r.stdout.decode().split("\n")[:2] == ["0 failed", "2 lines"]
