#!/usr/bin/env bash
# What only some calls need stays out of what loading libvesk.so loads: the library names none of
# the gRPC, protobuf and TLS libraries, which its remote module beside it links (and which exports
# nothing but the table the library looks up), nor the libraries it opens when first needed
# (libcrypto, libgit2, the QUIC stack, ICU, libidn2, liburiparser, libkeyutils, liblz4), nor libxxhash, which
# it compiles in.
set -euo pipefail
lib=$1
module=$2
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
remote=$(printf '%s\n' "$needed" | grep -E '^lib(grpc|gpr|protobuf|absl_|re2|cares|upb|address_sorting|ssl|crypto|git2|gnutls|ngtcp2|icu|idn2|unistring|uriparser|keyutils|lz4|xxhash)' || true)
if [ -n "$remote" ]; then
  echo "libvesk.so depends on what only some calls need:"; printf '%s\n' "$remote"; exit 1
fi
[ "$(dirname "$(readlink -f "$lib")")" = "$(dirname "$(readlink -f "$module")")" ] ||
  { echo "the remote module is not beside libvesk.so"; exit 1; }
# Read whole before it is searched: with pipefail, a search that stops at its first match would fail
# the pipeline whenever readelf was still writing.
module_needed=$(readelf -d "$module")
grep -q 'NEEDED.*\[libgrpc++' <<<"$module_needed" || { echo "the remote module does not link gRPC"; exit 1; }
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v '^$')
[ "$exported" = "vesk_remote_module_table" ] || { echo "the remote module exports more:"; printf '%s\n' "$exported" | head; exit 1; }
echo "libvesk.so needs $(printf '%s\n' "$needed" | wc -l) libraries, none that only some calls need"
