#!/usr/bin/env bash
# Fails when libvesk.so exports anything but vesk_* functions and the C++ names it hands its remote
# module (those in namespace vesk, with their vtables and type information).
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$')
count=$(printf '%s\n' "$symbols" | grep -c '^vesk_' || true)
others=$(printf '%s\n' "$symbols" | grep -v '^vesk_' | c++filt |
  grep -Ev '^((vtable|typeinfo|typeinfo name) for )?vesk::' || true)
if [ -n "$others" ]; then
  echo "non-vesk symbols exported:"; printf '%s\n' "$others" | head -20; exit 1
fi
echo "$count vesk_* symbols exported, and only names of namespace vesk beside them"
