#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds and runs the example host against it with
# pkg-config, as a user's build would; the example must walk its whole road.
set -euo pipefail
build=$1; source=$2
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name vesk.pc | head -1)")
export PKG_CONFIG_PATH=$pcdir
cc -std=c11 -Wall -Werror "$source/examples/quickstart.c" -o "$prefix/quickstart" $(pkg-config --cflags --libs vesk) -lpthread
# The library's per-user directory lies in the prefix, so the run leaves nothing in the real one.
mkdir "$prefix/home"
out=$(HOME=$prefix/home TMPDIR=$prefix LD_LIBRARY_PATH=$(pkg-config --variable=libdir vesk) \
  ASAN_OPTIONS=detect_leaks=0 "$prefix/quickstart")
printf '%s\n' "$out"
expect() {
  grep -qE "$1" <<<"$out" || { echo "missing from the example's output: $1"; exit 1; }
}
expect '^libvesk 0\.8\.5\+312$'
expect '^commit +revision 2 "Add a fourth note"$'
expect '^status +modified notes\.txt$'
expect '^history +r2 "Add a fourth note" <- r1 "Add the notes and the guide"$'
expect '^merge +"feature" merged cleanly'
expect '^merge +conflict in notes\.txt$'
expect '^resolve +resolved notes\.txt$'
expect '^\+four$'
expect '^read +notes\.txt as of revision 1:$'
if compgen -G "$prefix/vesk-quickstart-*" >/dev/null; then
  echo "the example left its temporary directory behind"; exit 1
fi
