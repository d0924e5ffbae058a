# Developer entry points. They install nothing: each script in script/ installs what its
# target needs, then comes here; a target run by hand uses what is installed.
BUILD     ?= build
ASAN      ?= build-asan
LINTBUILD ?= build-lint
# fuzz/run's build (with clang), which also keeps the inputs the fuzzers found
FUZZ_BUILD ?= build-fuzz
# ON makes every compiler warning an error, as CI builds
WERROR  ?= OFF
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
# test-vm: the guest's Debian release (bookworm or trixie), QEMU's accelerator (kvm where
# virtualisation is real), and a folder for the screendumps
VM_SUITE ?= bookworm
VM_ACCEL ?= tcg
VM_KEEP  ?=
# test-fresh: the Debian release of the fresh root the README's two commands run in
FRESH_SUITE ?= trixie

.PHONY: all build test test-plain test-asan test-vm test-fresh lint install uninstall package bench fuzz clean

all: build

# configuring again is cheap and picks up packages installed since the last run; the build's
# own prefix stays /usr/local whatever PREFIX an earlier `make install` had, so that a plain
# `cmake --install` always installs there
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local \
	  -DTILTVANE_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILTVANE_SANITIZE=address,undefined \
	  -DTILTVANE_WERROR=$(WERROR) >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# boots a Debian guest with a real Xorg (the image is built once and cached) and checks the
# built binary and package there; script/test-vm installs QEMU and debootstrap first
test-vm: package
	tests/vm/run --suite=$(VM_SUITE) --tiltvane=$(BUILD)/tiltvane --accel=$(VM_ACCEL) \
	  $(if $(VM_KEEP),--keep=$(VM_KEEP))

# the README's two commands in a fresh minbase root of a Debian release, from the last commit;
# script/test-fresh installs debootstrap and git first
test-fresh:
	tests/fresh/run --suite=$(FRESH_SUITE)

# the first reviewers: clang++ with every warning an error (the sources and the tests), then
# clang-tidy with the checks of .clang-tidy and cppcheck over src/; script/lint installs them.
# cppcheck's useStlAlgorithm is left out: a one-line loop reads plainer than its algorithm.
lint:
	CXX=clang++ cmake -S . -B $(LINTBUILD) -DTILTVANE_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
	cmake --build $(LINTBUILD) -j $(JOBS) >/dev/null
	@echo "clang-tidy over src/"
	@ls src/*.cpp src/*/*.cpp | xargs -P $(JOBS) -n 1 clang-tidy -p $(LINTBUILD) --quiet \
	  2>$(LINTBUILD)/clang-tidy.err || { cat $(LINTBUILD)/clang-tidy.err >&2; exit 1; }
	cppcheck --enable=warning,style,performance,portability --std=c++20 --quiet --inline-suppr \
	  --suppress=useStlAlgorithm --error-exitcode=1 -I src src

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# what the last install from $(BUILD) into $(DESTDIR)$(PREFIX) put there; builds nothing, so
# that `sudo make uninstall` leaves the build alone
uninstall:
	cmake -DBUILD_DIR=$(BUILD) -DPREFIX=$(PREFIX) -P cmake/uninstall.cmake

package: build
	cd $(BUILD) && cpack -G DEB

# script/bench installs valgrind and the floor programs' compiler first
bench: build
	bench/run $(BUILD)

# script/fuzz installs clang and its libFuzzer runtime first
fuzz:
	FUZZ_BUILD=$(FUZZ_BUILD) fuzz/run

clean:
	rm -rf $(BUILD) $(ASAN) $(LINTBUILD) $(FUZZ_BUILD)
