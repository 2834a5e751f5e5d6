#!/usr/bin/env bash
# Installs what building and testing nubo needs, from Debian's archive and the npm registry.
# Idempotent: packages already present are not asked for again. Works as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  emscripten
  libboost-dev libboost-system-dev libsqlite3-dev libssl-dev libbrotli-dev zlib1g-dev
)
# Extra package lists that pieces of the tree add (one package per line, '#' comments).
for list in tools/deps.d/*.list; do
  [ -f "$list" ] || continue
  while read -r pkg; do
    pkg="${pkg%%#*}"; pkg="${pkg// /}"
    [ -n "$pkg" ] && DEBIAN_PACKAGES+=("$pkg")
  done < "$list"
done

missing=()
# Node and npm may come from elsewhere than Debian (this machine's do); ask Debian only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, for every package.json the tree holds; reinstalled only when the lock file changed.
for lock in $(git ls-files '*package-lock.json' 2>/dev/null || true); do
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.nubo-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    echo "Installing npm packages in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$lock" "$stamp"
  fi
done
