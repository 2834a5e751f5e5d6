#!/usr/bin/env bash
# Builds the interface (web/dist for browsers, web/dist-desktop for the desktop app) when one of its
# inputs changed since the last build, so `make run` starts at once when nothing did.
set -euo pipefail
cd "$(dirname "$0")/.."
# Kept beside the installed packages: a fresh `npm ci` means a fresh build anyway.
stamp=web/node_modules/.nubo-web-build-stamp

# The engine module is copied in so the bundler fingerprints it like any other asset; copied only when
# it differs, so an unchanged engine does not count as a change.
mkdir -p web/src/engine/generated
for file in nubo-engine.mjs nubo-engine.wasm; do
  if ! cmp -s "build-wasm/engine/$file" "web/src/engine/generated/$file"; then
    cp "build-wasm/engine/$file" "web/src/engine/generated/$file"
  fi
done

inputs=(web/src web/public web/package.json web/package-lock.json web/vite.config.ts web/tsconfig.json)
inputs+=(web/*.html)
if [ -f "$stamp" ] && [ -d web/dist ] && [ -d web/dist-desktop ] && [ -z "$(find "${inputs[@]}" -newer "$stamp" -print -quit 2>/dev/null)" ]; then
  exit 0
fi
(cd web && npm run --silent build)
# The desktop app embeds its own build, in which isDesktop is true.
(cd web && VITE_NUBO_DESKTOP=1 npx vite build --logLevel warn --outDir dist-desktop)
touch "$stamp"
