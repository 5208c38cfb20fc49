# The two commands: `make run` and `make test`. Both install what is missing first.

SANITIZE ?= 0
TSAN ?= 0
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_OPTIONS := -DWEB_SANITIZE=ON
else ifeq ($(TSAN),1)
# ThreadSanitizer: the socket engine and the SMTP client (the body's encoder thread).
BUILD_DIR ?= build-tsan
CMAKE_OPTIONS := -DWEB_TSAN=ON
CTEST_ARGS ?= -R '^test_(net|smtp)$$'
BUILD_TARGETS := test_net test_smtp mailsend
else
BUILD_DIR ?= build
CMAKE_OPTIONS :=
endif

# Debian packages the build, the tests and `make run` need.
PACKAGES := cmake ninja-build g++ pkg-config qt6-base-dev qt6-webengine-dev libgl-dev libsimpleini-dev \
            python3 python3-aiosmtpd xvfb xauth curl coreutils fonts-dejavu-core \
            libqt6svg6 qt6-qpa-plugins desktop-file-utils appstream dpkg-dev file \
            qt6-translations-l10n libssl-dev openssl qtkeychain-qt6-dev libsecret-1-0 gnome-keyring \
            dbus-daemon dbus-bin hunspell-hu libhunspell-dev libtidy-dev qt6-webengine-dev-tools \
            at-spi2-core python3-pyatspi libpcre2-dev dovecot-imapd dovecot-pop3d clang libclang-rt-14-dev
# Reading mail: GMime, the cache over SQLite, and Python's own test messages for the parser tests.
PACKAGES += libgmime-3.0-dev libqt6sql6-sqlite libsqlite3-dev libpython3.11-testsuite
# The manual pages are made from the programs' --help; the package test reads them and runs
# Debian's checker on the package.
PACKAGES += help2man man-db lintian

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps packages configure build test run clean bench install package fuzz

# Where `make install` puts the program: PREFIX=... (DESTDIR=... is honoured as well).
PREFIX ?= /usr/local

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

# The list above, for the test that checks it against what the build and the tests use.
packages:
	@echo $(PACKAGES)

configure: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_OPTIONS)

build: configure
	cmake --build $(BUILD_DIR) $(if $(BUILD_TARGETS),--target $(BUILD_TARGETS))

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure $(CTEST_ARGS)

run: build
	./scripts/run.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package, $(BUILD_DIR)/web_<version>_amd64.deb, its dependencies read from the binaries.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

bench: build
	./scripts/bench.sh $(BUILD_DIR)

# The parsers of outside input under libFuzzer: FUZZ_SECONDS each (the tests run them briefly).
FUZZ_SECONDS ?= 600
fuzz: deps
	./tests/imap/run_fuzz.sh $(CURDIR) $(BUILD_DIR)/fuzz/imap $(FUZZ_SECONDS)
	./tests/mime/run_fuzz.sh $(CURDIR) $(BUILD_DIR)/fuzz/mime $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-tsan
