"""The extension for `pip install .`; CMake builds the same (python/CMakeLists.txt)."""
import pathlib
import re

from setuptools import Extension, setup
from setuptools.command.build_py import build_py


ROOT = pathlib.Path(__file__).parent
# The engine's sources as modules/CMakeLists.txt lists them for hk_core_objs,
# a ${VAR} there being its file(GLOB ...) less its list(REMOVE_ITEM ...).
_cmake = (ROOT / "modules" / "CMakeLists.txt").read_text()
_block = re.search(r"add_library\(hk_core_objs OBJECT(.*?)\)", _cmake, re.S).group(1)


def _expand(item):
    var = re.fullmatch(r"\$\{(\w+)\}", item)
    if not var:
        return [item.replace("${CMAKE_SOURCE_DIR}/", "")]
    name = var.group(1)
    pattern = re.search(r"file\(GLOB %s [^\"]*\"\$\{CMAKE_SOURCE_DIR\}/([^\"]+)\"\)" % name, _cmake).group(1)
    removed = {r.replace("${CMAKE_SOURCE_DIR}/", "").strip('"')
               for m in re.finditer(r"list\(REMOVE_ITEM %s (.*?)\)" % name, _cmake) for r in m.group(1).split()}
    return sorted(str(f.relative_to(ROOT)) for f in ROOT.glob(pattern) if str(f.relative_to(ROOT)) not in removed)


CORE = [f for item in _block.split() for f in _expand(item)]


class BuildWithStartup(build_py):
    """Puts hkscs2008.pth at the top of the install: site runs it at
    start-up, registering the codec without loading it."""

    def run(self):
        super().run()
        self.copy_file(str(ROOT / "python" / "hkscs2008.pth"), str(pathlib.Path(self.build_lib) / "hkscs2008.pth"))


setup(
    cmdclass={"build_py": BuildWithStartup},
    ext_modules=[Extension(
        "hkscs2008._codec", ["python/module.cpp", "python/core.cpp", *CORE], include_dirs=["."],
        extra_compile_args=["-std=c++20", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics",
                            "-fvisibility=hidden", "-Wno-maybe-uninitialized"],
        libraries=["dl"], language="c++")],
    # Away from CMake's build/ directory.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
)
