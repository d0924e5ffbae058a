"""Facts of the project that the tests compare the program's output with."""

VERSION = "0.0.3"  # as `tiltvane version` prints it after the "v", and as the package carries it
