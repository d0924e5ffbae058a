# Developer entry points; script/run and script/test install what is missing, then come here.
BUILD   ?= build
ASAN    ?= build-asan
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc)
# test-vm: the guest's Debian release (bookworm or trixie), QEMU's accelerator (kvm where
# virtualisation is real), and a folder for the screendumps
VM_SUITE ?= bookworm
VM_ACCEL ?= tcg
VM_KEEP  ?=
# test-fresh: the Debian release of the fresh root the README's two commands run in
FRESH_SUITE ?= trixie

.PHONY: all build test test-plain test-asan test-vm test-fresh install uninstall package bench fuzz clean

all: build

# configuring again is cheap and picks up packages installed since the last run; the build's
# own prefix stays /usr/local whatever PREFIX an earlier `make install` had, so that a plain
# `cmake --install` always installs there
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILTVANE_SANITIZE=address,undefined >/dev/null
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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# what the last install from $(BUILD) into $(DESTDIR)$(PREFIX) put there; builds nothing, so
# that `sudo make uninstall` leaves the build alone
uninstall:
	cmake -DBUILD_DIR=$(BUILD) -DPREFIX=$(PREFIX) -P cmake/uninstall.cmake

package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	bench/run $(BUILD)

fuzz:
	fuzz/run

clean:
	rm -rf $(BUILD) $(ASAN)
