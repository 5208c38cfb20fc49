#!/bin/bash
# Installs the build into a temporary prefix and checks what a desktop reads from it.
# Usage: check_install.sh <build dir> <application id>
set -u
BUILD_DIR=$1
APP_ID=$2
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$PREFIX.log" 2>&1; then
  cat "$PREFIX.log"; rm -f "$PREFIX.log"
  echo "FAIL: cmake --install"; exit 1
fi
rm -f "$PREFIX.log"

desktop=$PREFIX/share/applications/$APP_ID.desktop
icon=$PREFIX/share/icons/hicolor/scalable/apps/$APP_ID.svg
metainfo=$PREFIX/share/metainfo/$APP_ID.metainfo.xml

# The files in their places.
for f in "$desktop" "$icon" "$metainfo"; do
  [ -f "$f" ] || fail "missing $f"
done
[ -x "$PREFIX/bin/mailsend" ] && [ ! -L "$PREFIX/bin/mailsend" ] || fail "bin/mailsend is not a program"
[ -d "$PREFIX/libexec/web/level" ] || fail "the mail reader's folder libexec/web/level is missing"
[ -x "$PREFIX/libexec/web/level/level" ] || fail "the mail reader libexec/web/level/level is missing"
[ "$(readlink "$PREFIX/bin/web-levelek")" = "../libexec/web/level/level" ] \
  || fail "bin/web-levelek does not link to ../libexec/web/level/level"
"$PREFIX/bin/web-levelek" --version | grep -q '^level ' || fail "web-levelek --version"
mail_desktop=$PREFIX/share/applications/$APP_ID.Levelek.desktop
[ -f "$mail_desktop" ] || fail "missing $mail_desktop"
desktop-file-validate "$mail_desktop" || fail "desktop-file-validate $mail_desktop"
grep -q '^Exec=web-levelek$' "$mail_desktop" || fail "the mail reader's entry does not start web-levelek"
# The command is a relative link, so the installed tree can move (a package, DESTDIR).
[ "$(readlink "$PREFIX/bin/web")" = "../libexec/web/web" ] || fail "bin/web does not link to ../libexec/web/web"
[ -x "$PREFIX/bin/web" ] && [ "$(readlink -f "$PREFIX/bin/web")" = "$(readlink -f "$PREFIX/libexec/web/web")" ] \
  || fail "bin/web does not reach the program"
file -L "$PREFIX/bin/web" | grep -q ELF || fail "the program is not an ELF executable"

# The manual pages, made from the programs' own help; man reads them without a complaint.
for page in web mailsend web-levelek; do
  man1=$PREFIX/share/man/man1/$page.1.gz
  [ -f "$man1" ] || { fail "missing $man1"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
  LC_ALL=C.UTF-8 man -l "$man1" 2>/dev/null | grep -q -- '--help' || fail "man $page does not show --help"
done
[ -f "$PREFIX/share/doc/web/copyright" ] || fail "missing share/doc/web/copyright"

# What the desktop's own tools say.
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# One id throughout, and an entry that starts the installed command with what it is handed.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Icon)" = "$APP_ID" ] || fail "Icon= is '$(entry Icon)', not $APP_ID"
[ "$(entry Exec)" = "web %U" ] || fail "Exec= is '$(entry Exec)'"
[ "$(entry 'Name\[hu\]')" != "" ] && [ "$(entry Name)" != "" ] || fail "Name= and Name[hu]= are needed"
[ "$(entry 'Comment\[hu\]')" != "" ] && [ "$(entry Comment)" != "" ] || fail "Comment= and Comment[hu]= are needed"
[ "$(entry Categories)" = "Network;WebBrowser;" ] || fail "Categories= is '$(entry Categories)'"
[ "$(entry MimeType)" = "x-scheme-handler/mailto;text/html;" ] || fail "MimeType= is '$(entry MimeType)'"
grep -q "<id>$APP_ID</id>" "$metainfo" || fail "the metainfo's id is not $APP_ID"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" \
  || fail "the metainfo does not launch $APP_ID.desktop"
grep -q "<svg" "$icon" || fail "the icon is not an SVG image"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"; exit 1
fi
echo "installed tree, desktop entry and AppStream data are valid"
