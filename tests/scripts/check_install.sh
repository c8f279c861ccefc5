#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds and runs the example host against it
# with pkg-config, as a user's build would.
set -euo pipefail
build=$1; source=$2
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name vesk.pc | head -1)")
export PKG_CONFIG_PATH=$pcdir
cc -std=c11 -Wall -Werror "$source/examples/quickstart.c" -o "$prefix/quickstart" $(pkg-config --cflags --libs vesk)
out=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir vesk) ASAN_OPTIONS=detect_leaks=0 "$prefix/quickstart")
printf '%s\n' "$out"
grep -q '^version: 0.8.5+312$' <<<"$out"
