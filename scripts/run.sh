#!/bin/sh
# Starts the browser window from a build folder: ./scripts/run.sh <builddir>
set -e
BUILD_DIR=${1:-build}
PROGRAM="$BUILD_DIR/app/web"
if [ ! -x "$PROGRAM" ]; then
  echo "run.sh: $PROGRAM not found; build first (make build)" >&2
  exit 1
fi
# Chromium refuses to start as root with its sandbox on; as a normal user it stays on.
if [ "$(id -u)" = 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "No display found: running WEB under a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$PROGRAM"
fi
exec "$PROGRAM"
