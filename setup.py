"""Builds the extension lumaric._lumaric with the project's CMake build and
packages it with the Python files of python/lumaric (see pyproject.toml)."""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        return re.search(r"project\(lumaric VERSION ([0-9.]+)", f.read()).group(1)


class cmake_build(build_ext):
    """The extension from CMake's target lumaric_python, for this interpreter."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DLUMARIC_TESTS=OFF", "-DLUMARIC_PYTHON=ON",
                               "-DPython3_EXECUTABLE=" + sys.executable])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.check_call(["cmake", "--build", build, "--target", "lumaric_python",
                               "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "lumaric", "_lumaric*.so"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(built[0], target)


setup(
    version=version(),
    packages=["lumaric"],
    package_dir={"": "python"},
    package_data={"lumaric": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("lumaric._lumaric", sources=[])],
    cmdclass={"build_ext": cmake_build},
)
