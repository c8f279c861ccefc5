#!/usr/bin/env bash
# Fails when libvesk.so exports anything but vesk_* functions (and the symbols the linker defines in
# every shared object): its remote module reaches the library through the table it is handed, not
# through exported names.
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$')
count=$(printf '%s\n' "$symbols" | grep -c '^vesk_' || true)
others=$(printf '%s\n' "$symbols" | grep -Ev '^(vesk_.*|_init|_fini|_edata|_end|__bss_start)$' | c++filt || true)
if [ -n "$others" ]; then
  echo "libvesk.so exports more than its vesk_* functions:"; printf '%s\n' "$others" | head -20; exit 1
fi
echo "$count vesk_* symbols exported, and nothing else"
