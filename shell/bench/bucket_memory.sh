#!/usr/bin/env bash
# Memory of the desktop app with a large bucket open: starts a virtual X server, a nubo server holding
# one bucket of N tasks (imported as an indented outline), and the app, signs in inside the window, waits
# for the list, and prints the proportional set size of the app's processes (the app and WebKit's web and
# network processes; the session and accessibility buses are left out).
#
# Usage: shell/bench/bucket_memory.sh [tasks=10000] [runs=3]   (after `make native web`)
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tasks="${1:-10000}"
runs="${2:-3}"
display=":77"
port=18901
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
sleep 1
DISPLAY="$display" openbox >/dev/null 2>&1 &

"$repo/build/bin/nubo-server" --host 127.0.0.1 --port "$port" --data "$work/server" >"$work/server.log" 2>&1 &
until curl -sf "127.0.0.1:$port/healthz" >/dev/null; do sleep 0.2; done

# The app signs in as the account's login, so the bucket is made for that user.
login="$(id -un)"
token="$(curl -sf -X POST "127.0.0.1:$port/auth/local" -H 'Content-Type: application/json' \
    -d "{\"username\":\"$login\"}" | python3 -c 'import json, sys; print(json.load(sys.stdin)["idToken"])')"
python3 - "$tasks" >"$work/import.json" <<'PY'
import json, sys
lines = []
for i in range(int(sys.argv[1])):
    indent = "" if i % 10 == 0 else "  "
    lines.append(indent + (f"Task {i} to plan #work !high" if i % 7 == 0 else f"Task {i} with a few plain words"))
print(json.dumps({"action": "import-bucket", "name": "big", "format": "text", "content": "\n".join(lines)}))
PY
curl -sf -X POST "127.0.0.1:$port/parties/user-directory/global" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' --data "@$work/import.json" >/dev/null

for run in $(seq "$runs"); do
    home="$work/home-$run"
    mkdir -p "$home"
    env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home" \
        XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
        NUBO_LOCAL_PORT="$port" setsid dbus-run-session -- "$repo/build/bin/nubo" >"$work/nubo.log" 2>&1 &
    app=$!
    until grep -q "page loaded" "$work/nubo.log"; do sleep 0.3; done
    sleep 4
    DISPLAY="$display" xdotool key Return # "Sign in as …" has the focus
    sleep 20                              # the bucket loads and the page settles
    total=0
    for pid in $(pgrep -g "$app"); do
        case "$(cat "/proc/$pid/comm")" in dbus* | at-spi*) continue ;; esac
        kib="$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)"
        total=$((total + ${kib:-0}))
    done
    echo "run $run: $((total / 1024)) MiB PSS with $tasks tasks"
    kill -- "-$app" 2>/dev/null || true
    sleep 2
done
