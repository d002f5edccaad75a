"""The codec found without an import, once installed: cmake --install and
pip install . put hkscs2008.pth into a site directory, and a fresh
interpreter (multiprocessing's spawn and forkserver children, pandas in a new
process) finds big5-hkscs-2008 with the extension loaded only at the first
lookup. python3 -S skips site; the explicit import still works there."""
import glob
import subprocess
import sys

import pytest

from installed_util import ROOT, clean_env, installed  # noqa: F401  (a fixture)


def python(env, code, *flags, cwd=None):
    r = subprocess.run([sys.executable, *flags, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=cwd or "/")
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def test_fresh_interpreter_decodes_and_loads_the_extension_only_when_asked(installed):
    code = ("import sys; before = [m for m in sys.modules if m.startswith('hkscs2008')]; "
            "import codecs; codecs.lookup('utf-8'); mid = [m for m in sys.modules if m.startswith('hkscs2008')]; "
            "print(before, mid, b'\\xad\\xbb'.decode('big5-hkscs-2008') == '\\u9999', '_codec' in str(sys.modules))")
    rc, out, err = python(installed["env"], code)
    assert rc == 0, err
    assert out.split() == ["[]", "[]", "True", "True"]
    # Every spelling the package takes, and an unknown name still unknown.
    rc, out, err = python(installed["env"], "print('\\u9999'.encode('BIG5_HKSCS:2008'), "
                                            "'\\u9999'.encode('Big5-HKSCS 2008')); 'x'.encode('big5-hkscs-2009')")
    assert out.split() == ["b'\\xad\\xbb'", "b'\\xad\\xbb'"] and "LookupError" in err


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_multiprocessing_children_find_the_codec(installed, tmp_path, method):
    script = tmp_path / "pool.py"
    script.write_text(
        "import multiprocessing, sys\n"
        "def decode(b):\n"
        "    return b.decode('big5-hkscs-2008'), 'hkscs2008' in sys.modules\n"
        "if __name__ == '__main__':\n"
        "    with multiprocessing.get_context(%r).Pool(2) as pool:\n"
        "        print(pool.map(decode, [b'\\xad\\xbb', b'\\x88\\x62']))\n" % method)
    r = subprocess.run([sys.executable, str(script)], env=installed["env"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=str(tmp_path))
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "[('香', True), ('Ê̄', True)]"


def test_pandas_read_csv_in_a_fresh_process(installed, tmp_path):
    pytest.importorskip("pandas")
    csv = tmp_path / "t.csv"
    csv.write_bytes("名,數\n香港,1\n".encode("big5-hkscs-2008"))
    rc, out, err = python(installed["env"], "import pandas; df = pandas.read_csv(%r, encoding='big5-hkscs-2008'); "
                                            "print(list(df.columns), df.iloc[0, 0])" % str(csv))
    assert rc == 0, err
    assert out.strip() == "['名', '數'] 香港"


def test_python_S_skips_site_and_the_import_still_works(installed):
    env = dict(installed["env"], PYTHONPATH=installed["packages"])
    rc, out, err = python(env, "b'\\xad\\xbb'.decode('big5-hkscs-2008')", "-S")
    assert rc != 0 and "LookupError" in err
    rc, out, err = python(env, "import hkscs2008; print(b'\\xad\\xbb'.decode('big5-hkscs-2008'))", "-S")
    assert rc == 0, err
    assert out.strip() == "香"


def test_pip_install_registers_at_start_up(tmp_path):
    """pip install . into a virtual environment, as a user would."""
    try:
        import ensurepip  # noqa: F401
    except ImportError:
        pytest.skip("no venv with pip here (apt-get install python3-venv)")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   env=clean_env())
    py = str(venv / "bin" / "python")
    r = subprocess.run([py, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps", "--no-index", str(ROOT)],
                       env=clean_env(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=str(tmp_path))
    assert r.returncode == 0, r.stdout.decode()
    assert glob.glob(str(venv / "lib" / "python3*" / "site-packages" / "hkscs2008.pth"))
    r = subprocess.run([py, "-c", "print(b'\\xad\\xbb'.decode('big5-hkscs-2008'))"], env=clean_env(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/")
    assert r.returncode == 0, r.stderr.decode()
    assert r.stdout.decode().strip() == "香"
