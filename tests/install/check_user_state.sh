#!/bin/bash
# Installs into a prefix owned by root and starts the program there as an ordinary user: the
# history, favorites and settings go to the user's folders and come back at the next start, and
# nothing is written beside the program.
# Usage: check_user_state.sh <build dir> <session program>
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: only root can install as root and start the program as another user"
  exit 77
fi
BUILD_DIR=$1
SESSION=$2
USER_ID=65534 # nobody
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

PREFIX=$WORK/prefix
if ! cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1; then
  cat "$WORK/install.log"; echo "FAIL: cmake --install"; exit 1
fi
# The session program runs from the program's own folder, so it finds the same application
# directory as the installed program.
cp "$SESSION" "$PREFIX/libexec/web/"
chown -R root:root "$PREFIX"
chmod -R go-w "$PREFIX"

HOME_DIR=$WORK/home
mkdir -p "$HOME_DIR"
chown "$USER_ID:$USER_ID" "$HOME_DIR"
PAGE=$WORK/pages/oldal.html
mkdir -p "$WORK/pages"
printf '<html><head><title>Oldal</title></head><body>oldal</body></html>\n' >"$PAGE"
chmod -R a+rX "$WORK/pages"

# The session's own folder, as a login gives one; without it Qt would leave /tmp/runtime-<user>.
RUNTIME_DIR=$WORK/run
mkdir -m 700 "$RUNTIME_DIR"
chown "$USER_ID:$USER_ID" "$RUNTIME_DIR"

# The user's own environment: no XDG folder variables, so the default folders under HOME count.
as_user() {
  setpriv --reuid="$USER_ID" --regid="$USER_ID" --clear-groups \
    env -i HOME="$HOME_DIR" XDG_RUNTIME_DIR="$RUNTIME_DIR" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    QTWEBENGINE_DISABLE_SANDBOX=1 ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
    ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} "$@"
}
listing() { find "$PREFIX" -printf '%p %y %s %m %u %T@\n' | sort; }
before=$(listing)

DATA=$HOME_DIR/.local/share/hu.web.Web
CONFIG=$HOME_DIR/.config/hu.web.Web

# 1. The installed command, as the desktop starts it: a first start opens its home page.
out=$(cd "$HOME_DIR" && as_user WEB_EXIT_WHEN_LOADED=1 timeout 120 "$PREFIX/bin/web" 2>"$WORK/web.err")
grep -q '^loaded [0-9]* 1$' <<<"$out" || { cat "$WORK/web.err"; fail "web did not load its home page: '$out'"; }
for f in list.l kedv.list; do
  [ -f "$DATA/$f" ] && [ ! -s "$DATA/$f" ] || fail "$DATA/$f is not there empty after the first start"
done
[ "$(stat -c %u "$DATA/list.l" 2>/dev/null)" = "$USER_ID" ] || fail "list.l is not the user's"

# 2. An address argument opens that page instead of the home page (a relative path as well).
out=$(cd "$WORK/pages" && as_user WEB_EXIT_WHEN_LOADED=1 timeout 120 "$PREFIX/bin/web" oldal.html 2>&1)
grep -q "^loaded address: file://$PAGE\$" <<<"$out" || fail "web oldal.html did not open file://$PAGE: '$out'"

# 3. A session that saves a history entry, a favorite and the sender settings, and one that
#    reads them back.
session="$PREFIX/libexec/web/$(basename "$SESSION")"
as_user WEB_SESSION_PAGE="file://$PAGE" "$session" saveState || fail "saving the state"
as_user WEB_SESSION_PAGE="file://$PAGE" "$session" readStateBack || fail "reading the state back"

# Same formats as beside the program: text file lists with CR LF, the settings' INI section.
expect_file() {
  local got
  got=$(od -An -c "$1" 2>/dev/null)
  [ "$got" = "$(printf '%b' "$2" | od -An -c)" ] || fail "$1 holds '$(cat "$1" 2>/dev/null)'"
}
expect_file "$DATA/list.l" "file://$PAGE\r\n"
expect_file "$DATA/kedv.list" "file://$PAGE\r\n"
# Other settings may follow in the section; these four come first, in this order.
[ "$(head -5 "$CONFIG/adat.ini" 2>/dev/null)" = "$(printf '[Levelkuldo]\ncim=anna@example.org\nnev=Kov\303\241cs Anna\nhost=mail.example.org\nUID=anna')" ] \
  || fail "$CONFIG/adat.ini holds '$(cat "$CONFIG/adat.ini" 2>/dev/null)'"

[ "$before" = "$(listing)" ] || { diff <(echo "$before") <(listing); fail "something was written beside the program"; }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"; exit 1
fi
echo "state kept in the user's folders and read back; the installed tree untouched"
