#!/usr/bin/env bash
# Fails when the server's folders include each other in a cycle. Each folder may lean on the ones below
# it; main.cpp, which wires them all together, and the tests and benchmarks are left out. Prints the
# edges (from -> to, with the number of includes) with --edges.
set -euo pipefail
cd "$(dirname "$0")/../server"

edges=$(
    find . -path ./tests -prune -o -path ./bench -prune -o \( -name '*.cpp' -o -name '*.h' \) -print |
        grep -v '^\./main\.cpp$' | sort | while read -r file; do
        from=$(dirname "${file#./}")
        [ "$from" = . ] && from=root
        grep -hoE '^#include "[^"]+"' "$file" | sed -E 's/#include "([^"]+)"/\1/' | while read -r included; do
            to=$(dirname "$included")
            [ "$to" = . ] && to=root
            if [ "$to" = root ] && [ ! -f "$included" ]; then continue; fi
            if [ "$to" != root ] && [ ! -d "$to" ]; then continue; fi # an engine header
            [ "$from" != "$to" ] && echo "$from $to"
        done
    done
)

if [ "${1:-}" = --edges ]; then
    echo "$edges" | sort | uniq -c | awk '{print $2 " -> " $3 " (" $1 ")"}'
fi
if ! echo "$edges" | sort -u | tsort >/dev/null 2>/tmp/server-layers.$$; then
    echo "server folders include each other in a cycle:" >&2
    grep -v '^tsort: -: input contains a loop:$' /tmp/server-layers.$$ | sed 's/^tsort: /  /' >&2
    rm -f /tmp/server-layers.$$
    exit 1
fi
rm -f /tmp/server-layers.$$
echo "server layers: no cycle"
