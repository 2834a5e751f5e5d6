#!/usr/bin/env bash
# Runs nubo on its embedded default. Pieces are added here as they become runnable.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x build/bin/nubo-server ]; then
  exec build/bin/nubo-server "$@"
fi
echo "nubo: the engine is built (build/ and build-wasm/); there is no server or desktop app to run yet."
