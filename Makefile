# Short commands for a newcomer; CMake does the real work. `make help`
# lists every target with what it does (the text after ## on its line).
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all build release deps quick update-cases test test-native \
  test-sanitize test-thread test-windows \
  test-big-endian crash-test demo bench fuzz packages install uninstall \
  help clean

all: build ## the development build, as make build

help: ## list the targets and what each does
	@awk -F ':.*## ' '/^[a-z-]+:.*## /{printf "  make %-16s %s\n", $$1, $$2}' \
	  Makefile

build: ## the development build, with its tests (build/)
	@echo "== building the development build (build/)"
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

deps: ## install the Debian packages the suites need (as root)
	@tools/deps.sh

# The day-to-day loop: what a change is checked with before make test.
# Only the program and the unit tests are built (both test programs, the
# portable one too: everything the filter runs, and nothing it does not);
# the cases run against the program, the format check reads the sources,
# and the manual page's check reads the page and the program's messages,
# which a changed message must change too. Its time is printed.
QUICK_TESTS = '^(unit|e2e)\.|^format$$|^manual_page$$'
QUICK_TARGETS = logweld logweld_tests portable_test
quick: ## the quick loop (under a minute): the Linux build's unit tests, cases, format, manual page
	@start=$$(date +%s); \
	cmake -S . -B build $(CMAKE_FLAGS) >/dev/null && \
	cmake --build build -j $(JOBS) --target $(QUICK_TARGETS) && \
	(cd build && ctest --output-on-failure --no-tests=error -j $(JOBS) \
	  -R $(QUICK_TESTS)); \
	status=$$?; echo "== make quick: $$(( $$(date +%s) - start )) s"; \
	exit $$status

# After a change to what the program prints: the expected files of every
# case that now differs, rewritten from the Linux program's output, for
# review with git diff (tests/run_cases.py says how).
update-cases: ## rewrite the cases' expected files from the program's output
	cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS) --target logweld
	python3 tests/run_cases.py --update --program build/logweld \
	  --work build/e2e-update tests/cases/*

# Every suite must run: a missing package stops the run before it starts,
# and a test that could not run here fails it.
test: deps ## install what is missing (as root), then build and run every suite
	@for suite in test-native test-sanitize test-thread test-windows \
	    test-big-endian crash-test; do \
	  start=$$(date +%s); \
	  $(MAKE) $$suite || exit 1; \
	  echo "== make $$suite: $$(( $$(date +%s) - start )) s"; \
	done

test-native: build ## the tests of the Linux build
	@echo "== tests: the Linux build"
	tests/ctest_strict.sh build $(JOBS)

test-sanitize: ## the tests under AddressSanitizer and UBSan
	@echo "== tests: AddressSanitizer and UBSan (a build of its own)"
	cmake -S . -B build-sanitize -DLOGWELD_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-sanitize -j $(JOBS)
	tests/ctest_strict.sh build-sanitize $(JOBS)

# The scans and the output's writing run on threads of their own: the unit
# tests (the sweeps with two scanning workers among them) and the cases run
# under ThreadSanitizer, which fails a test on any data race it sees.
test-thread: ## the unit tests and the cases under ThreadSanitizer
	@echo "== tests: ThreadSanitizer (a build of its own)"
	cmake -S . -B build-thread -DLOGWELD_THREAD_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-thread -j $(JOBS) --target logweld logweld_tests \
	  portable_test
	cd build-thread && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) -R '^(unit|e2e)\.'

test-windows: ## the Windows build (MinGW-w64) and its tests under Wine
	@echo "== tests: the Windows build (MinGW-w64) under Wine"
	@tests/windows/windows_suite.sh $(JOBS)

# The unit tests cross-built for s390x and run under qemu-user: the paths
# that depend on byte order (the field parser's and the line finder's word
# loops) run big-endian there, and without SSE2 as any non-x86 machine.
test-big-endian: ## the unit tests big-endian (s390x under qemu-user)
	@echo "== tests: the unit tests big-endian (s390x under qemu-user)"
	cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x.cmake
	cmake --build build-s390x -j $(JOBS) --target logweld_tests portable_test
	cd build-s390x && ctest --output-on-failure --no-tests=error -R '^unit'

# Power cuts on real Linux kernels: Debian 12's kernels (the default and
# the 6.12 package, unpacked into build/kernel-crash and kept) booted under
# QEMU, every block write of a run logged by dm-log-writes, a sample of the
# states a power cut may leave replayed and checked (how they are chosen:
# the script's header), on ext4, xfs, btrfs, f2fs, vfat, exfat and ntfs3,
# and through FUSE on ntfs-3g and exfat-fuse. CRASH_FLAGS takes the
# script's options (--only, --seed, --recheck: a failed state's line says
# how to check it again from the same log).
CRASH_FLAGS ?=
crash-test: build ## power cuts on Debian's real kernels, nine file systems (QEMU; about 20 minutes)
	@echo "== tests: power cuts on real kernels (QEMU, dm-log-writes)"
	cmake --build build -j $(JOBS) --target logweld make_recording replay_log \
	  same_files dm_table system_quirks
	python3 tests/crash/kernel/kernel_crash_test.py --program build/logweld \
	  --generator build/make_recording --quirks build/libsystem_quirks.so \
	  --replay build/replay_log --same-files build/same_files \
	  --dm-table build/dm_table \
	  --work build/kernel-crash --jobs $(JOBS) $(CRASH_FLAGS)

# The program alone: a C++17 compiler, CMake, make and xxHash's header
# (Debian: g++ cmake make libxxhash-dev) are all it needs.
demo: ## build the tool alone and join the bundled example recording
	cmake -S . -B build-demo -DLOGWELD_TESTS=OFF
	cmake --build build-demo -j $(JOBS) --target logweld
	@examples/demo.sh build-demo/logweld

# The release build, with the hardening flags Debian builds its own
# packages with (fortify, stack protector, relro, bind-now; PIE is the
# compiler's default), where dpkg-buildflags is there, for installing under
# /usr as the .deb does.
HARDENING = DEB_BUILD_MAINT_OPTIONS=hardening=+all
RELEASE_DIR ?= build-release
RELEASE_PREFIX ?= /usr
RELEASE_FLAGS ?=
release: ## the release build, hardened as Debian builds its packages
	if command -v dpkg-buildflags >/dev/null; then \
	  cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=$(RELEASE_PREFIX) -DLOGWELD_TESTS=OFF \
	    -DLOGWELD_REPRODUCIBLE=ON $(RELEASE_FLAGS) \
	    -DCMAKE_CXX_FLAGS="$$($(HARDENING) dpkg-buildflags --get CPPFLAGS) \
	      $$($(HARDENING) dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$($(HARDENING) dpkg-buildflags --get LDFLAGS)"; \
	else \
	  cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_INSTALL_PREFIX=$(RELEASE_PREFIX) -DLOGWELD_TESTS=OFF \
	    -DLOGWELD_REPRODUCIBLE=ON $(RELEASE_FLAGS); \
	fi

# The Windows program as it is packaged (make packages), and measured
# (make bench): a release build of the program alone.
WINDOWS_PACKAGE_CONFIG = -S . -B build-windows-package \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DLOGWELD_TESTS=OFF -DLOGWELD_REPRODUCIBLE=ON

# Release build, a generated recording of about 500 MB (and smaller and
# many-file ones) kept in build-release/bench-data, and the figures; the
# hash's cost against a build without it (build-release-nohash).
bench: release ## measure speed and memory on generated recordings, also under Wine
	cmake --build build-release -j $(JOBS) --target logweld make_recording
	$(MAKE) release RELEASE_DIR=build-release-nohash \
	  RELEASE_FLAGS=-DLOGWELD_BENCH_WITHOUT_HASH=ON
	cmake --build build-release-nohash -j $(JOBS) --target logweld
	python3 bench/run_bench.py --program build-release/logweld \
	  --without-hash build-release-nohash/logweld \
	  --generator build-release/make_recording \
	  --data build-release/bench-data $(BENCH_FLAGS)
	@echo "== bench: the Windows build (as packaged) under Wine"
	cmake $(WINDOWS_PACKAGE_CONFIG)
	cmake --build build-windows-package -j $(JOBS) --target logweld plain_join
	python3 bench/wine_bench.py --program build-windows-package/logweld.exe \
	  --plain build-windows-package/plain_join.exe \
	  --generator build-release/make_recording \
	  --data build-release/bench-data --prefix build-windows-package/wineprefix

# build-release/logweld_*.deb, build-static/logweld-*-linux-x86_64.tar.gz,
# and build-windows-package/logweld-*.zip and logweld-*-windows-x64.msi when
# the cross compiler is there:
# each from a release build of the program alone, without the tests.
# Every date in them is the last commit's (the changelog's outside a git
# checkout) unless SOURCE_DATE_EPOCH is set: the same source gives the same
# bytes, wherever and whenever it is built.
packages: export SOURCE_DATE_EPOCH ?= $(shell \
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
    git log -1 --format=%ct; \
  else \
    dpkg-parsechangelog -l packaging/changelog -STimestamp; \
  fi)
packages: release ## the .deb, a static tarball and the Windows .zip, reproducibly
	@echo "== packages: the .deb (release build, optimised across files)"
	cmake --build build-release -j $(JOBS) --target logweld
	# Only the compiler's version strings: Debian strips them from packages.
	objcopy --remove-section=.comment build-release/logweld
	cd build-release && cpack
	@echo "== packages: the static tarball"
	$(MAKE) release RELEASE_DIR=build-static RELEASE_PREFIX=/usr/local \
	  RELEASE_FLAGS=-DLOGWELD_STATIC=ON
	cmake --build build-static -j $(JOBS) --target logweld
	objcopy --remove-section=.comment build-static/logweld
	cd build-static && cpack
	if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then \
	  echo "== packages: the Windows .zip (cross-built)" && \
	  cmake $(WINDOWS_PACKAGE_CONFIG) && \
	  cmake --build build-windows-package -j $(JOBS) --target logweld && \
	  (cd build-windows-package && cpack) && \
	  echo "== packages: the Windows installer (.msi)" && \
	  cmake --build build-windows-package --target msi; \
	fi

# What the .deb installs but its lintian overrides (CMakeLists.txt's install
# rules, the one list: the program, its manual page, the copyright and the
# changelog), into DESTDIR (empty: the system) below PREFIX, as GNU
# makefiles do; from a release build in INSTALL_BUILD made for PREFIX (so
# that it knows itself installed, and writes its trace in the user's state
# folder). make uninstall removes what the install's manifest lists (its
# paths below PREFIX), from DESTDIR.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_BUILD ?= build-install
INSTALL_MANIFEST = $(INSTALL_BUILD)/install_manifest_Unspecified.txt
install: ## install under PREFIX (/usr/local), into DESTDIR if set
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DLOGWELD_TESTS=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD) --strip \
	  --component Unspecified

uninstall: ## remove what make install installed (same PREFIX, DESTDIR and INSTALL_BUILD)
	@test -f $(INSTALL_MANIFEST) || \
	  { echo "uninstall: no $(INSTALL_MANIFEST): nothing installed from there" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(INSTALL_MANIFEST) | tr '\n' '\0' | \
	  xargs -0 rm -f --
	-rmdir $(DESTDIR)$(PREFIX)/share/doc/logweld 2>/dev/null

# libFuzzer targets under AddressSanitizer and UBSan, FUZZ_SECONDS each,
# starting from the seeds in fuzz/corpus; any finding fails.
FUZZ_SECONDS ?= 60
fuzz: ## run the fuzz targets for FUZZ_SECONDS each
	CXX=clang++ cmake -S . -B build-fuzz -DLOGWELD_FUZZ=ON -DLOGWELD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	for target in scanner writer; do \
	  mkdir -p build-fuzz/corpus-$$target && \
	  build-fuzz/$${target}_fuzzer -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=4096 -timeout=20 -close_fd_mask=2 \
	    -artifact_prefix=build-fuzz/ \
	    build-fuzz/corpus-$$target fuzz/corpus/$$target || exit 1; \
	done

clean: ## remove every build folder
	rm -rf build build-demo build-sanitize build-thread build-windows build-release \
	  build-release-nohash build-static build-s390x build-windows-package \
	  build-fresh build-install \
	  build-fuzz
