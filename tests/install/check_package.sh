#!/bin/bash
# Builds the Debian package into a temporary folder and reads it back with dpkg-deb.
# Usage: check_package.sh <build dir> <version> <application id>
set -u
BUILD_DIR=$1
VERSION=$2
APP_ID=$3
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! (cd "$BUILD_DIR" && cpack -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1); then
  cat "$OUT/cpack.log"; echo "FAIL: cpack"; exit 1
fi
deb=$OUT/web_${VERSION}_amd64.deb
[ -f "$deb" ] || { ls "$OUT"; echo "FAIL: no $deb"; exit 1; }

dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = web ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
# Worked out from the binaries, with versions; the plugins loaded at run time named by hand.
depends=$(field Depends)
for dep in "libqt6webenginewidgets6 (>=" "libqt6widgets6 (>=" "libqt6network6 (>=" "libc6 (>=" \
           "qt6-qpa-plugins" "libqt6svg6"; do
  case "$depends" in *"$dep"*) ;; *) fail "Depends lacks $dep" ;; esac
done

contents=$(dpkg-deb -c "$deb")
for path in ./usr/libexec/web/web ./usr/libexec/web/level/ ./usr/libexec/web/level/level ./usr/bin/mailsend \
            "./usr/bin/web-levelek -> ../libexec/web/level/level" \
            "./usr/share/applications/$APP_ID.Levelek.desktop" ./usr/share/man/man1/web-levelek.1.gz \
            "./usr/bin/web -> ../libexec/web/web" \
            "./usr/share/applications/$APP_ID.desktop" \
            "./usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" \
            "./usr/share/metainfo/$APP_ID.metainfo.xml" \
            ./usr/share/man/man1/web.1.gz ./usr/share/man/man1/mailsend.1.gz \
            ./usr/share/doc/web/copyright ./usr/share/doc/web/changelog.gz; do
  grep -qF -- " $path" <<<"$contents" || fail "the package lacks $path"
done
# Owned by root, so that an ordinary user cannot write beside the program.
grep -v ' root/root ' <<<"$contents" && fail "files not owned by root/root"
# No test program or state file slips into the package.
grep -E 'test_|list\.l|kedv\.list|adat\.ini' <<<"$contents" && fail "the package holds test programs or state files"

# A maintainer that can be written to, and a description Debian's tools show whole.
case "$(field Maintainer)" in *@localhost*|"") fail "Maintainer is '$(field Maintainer)'" ;; esac

# Debian's own checker: no error and no warning (informational notes may stay).
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed"
else
  # Its cache files stay in the temporary folder it is given, so they go with this one.
  TMPDIR=$OUT lintian --fail-on error,warning "$deb" >"$OUT/lintian.log" 2>&1 || fail "lintian failed"
  grep -E '^[EW]: ' "$OUT/lintian.log" && fail "lintian reports errors or warnings"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"; exit 1
fi
echo "package $(basename "$deb") is complete"
