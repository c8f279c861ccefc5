#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small project against it with CMake's
# find_package(vesk), as a user's CMake build would, then runs it.
set -euo pipefail
build=$1; source=$2
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$source/tests/consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
out=$(ASAN_OPTIONS=detect_leaks=0 "$prefix/consumer/consumer")
printf '%s\n' "$out"
grep -q '^version: 0.8.5+312$' <<<"$out"
