#!/usr/bin/env bash
# Memory of the desktop app with a large bucket open: starts a virtual X server, a nubo server holding
# one bucket of N tasks (imported as an indented outline), and the app, signs in inside the window, waits
# for the list, and prints the proportional set size of the app's processes (the app and WebKit's web and
# network processes; the session and accessibility buses are left out).
#
# With "bare" as the third argument, the same pages and bucket are shown by a bare WebKitGTK view instead
# (shell/bench/bare_webview.cpp), served by the server and signed in through its local sign-in form: the
# difference is what the shell itself costs.
#
# Usage: shell/bench/bucket_memory.sh [tasks=10000] [runs=3] [nubo|bare]   (after `make native web`)
# Extra variables for the app's environment, e.g. to try a WebKit setting: BENCH_ENV="NAME=value …".
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tasks="${1:-10000}"
runs="${2:-3}"
view="${3:-nubo}"
display=":77"
port=18901
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
sleep 1
DISPLAY="$display" openbox >/dev/null 2>&1 &

"$repo/build/bin/nubo-server" --host 127.0.0.1 --port "$port" --data "$work/server" \
    --web "$repo/web/dist" >"$work/server.log" 2>&1 &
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
    if [ "$view" = bare ]; then
        env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home" \
            XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
            ${BENCH_ENV:-} setsid dbus-run-session -- "$repo/build/bin/shell_bare_webview" \
            "http://127.0.0.1:$port/auth/signin?return=%2Fapp" >"$work/nubo.log" 2>&1 &
        app=$!
        until grep -q "page loaded" "$work/nubo.log"; do sleep 0.3; done
        sleep 4
        DISPLAY="$display" xdotool type "$login" # the form's username field has the focus
        DISPLAY="$display" xdotool key Return
    else
        env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home" \
            XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
            NUBO_LOCAL_PORT="$port" ${BENCH_ENV:-} setsid dbus-run-session -- "$repo/build/bin/nubo" \
            >"$work/nubo.log" 2>&1 &
        app=$!
        until grep -q "page loaded" "$work/nubo.log"; do sleep 0.3; done
        sleep 4
        DISPLAY="$display" xdotool key Return # "Sign in as …" has the focus
    fi
    sleep 20                              # the bucket loads and the page settles
    total=0
    parts=""
    for pid in $(pgrep -g "$app"); do
        comm="$(cat "/proc/$pid/comm")"
        case "$comm" in dbus* | at-spi*) continue ;; esac
        kib="$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)"
        total=$((total + ${kib:-0}))
        parts="$parts $comm $((${kib:-0} / 1024))"
    done
    echo "run $run ($view): $((total / 1024)) MiB PSS with $tasks tasks ($parts )"
    kill -- "-$app" 2>/dev/null || true
    sleep 2
done
