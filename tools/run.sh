#!/usr/bin/env bash
# Runs nubo on its embedded default: the collaboration server on 127.0.0.1:8787 with its data in the XDG
# data folder, serving the built interface when there is one. Settings can be changed through NUBO_…
# variables or options passed after `make run ARGS=…` (see build/bin/nubo-server --help).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/bin/nubo-server ]; then
  echo "nubo: build/bin/nubo-server is missing; run 'make build' first." >&2
  exit 1
fi
args=()
if [ -z "${NUBO_WEB:-}" ] && [ -d web/dist ]; then
  args+=(--web web/dist)
fi
port="${NUBO_PORT:-8787}"
if [ ${#args[@]} -gt 0 ] || [ -n "${NUBO_WEB:-}" ]; then
  echo "nubo: open http://127.0.0.1:${port}/app in your browser once the server is listening (Ctrl+C stops it)."
else
  echo "nubo: the interface is not built yet; the server answers on http://127.0.0.1:${port} (Ctrl+C stops it)."
fi
# With a display, the desktop app runs beside the server, and quitting the app stops the server.
if [ -x build/bin/nubo ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  tools/register-desktop.sh || echo "nubo: could not register the nubo:// scheme for this user." >&2
  build/bin/nubo-server "${args[@]}" "$@" &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
  echo "nubo: the desktop app is starting; Ctrl+Shift+K shows and hides it, Ctrl+Alt+Q quits."
  NUBO_SERVER="${NUBO_SERVER:-http://127.0.0.1:${port}}" build/bin/nubo
  exit $?
fi
exec build/bin/nubo-server "${args[@]}" "$@"
