#!/usr/bin/env bash
# Fails when libvesk.so exports anything but vesk_* functions.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$')
count=$(printf '%s\n' "$symbols" | grep -c '^vesk_' || true)
others=$(printf '%s\n' "$symbols" | grep -v '^vesk_' || true)
if [ -n "$others" ]; then
  echo "non-vesk symbols exported:"; printf '%s\n' "$others" | head -20; exit 1
fi
echo "$count vesk_* symbols exported, nothing else"
