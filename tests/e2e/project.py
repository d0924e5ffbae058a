"""Facts of the project that the tests compare the program's output with."""
import os
import re

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as _lists:
    # as `tiltvane version` prints it after the "v", and as the package carries it; the build
    # takes it from the same line
    VERSION = re.search(r"project\(tiltvane VERSION ([\d.]+)", _lists.read()).group(1)
