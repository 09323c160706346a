#!/usr/bin/env bash
# Builds the request-head fuzzer with clang's libFuzzer (outside the normal gcc build) and runs it
# for a while: scripts/fuzz_http.sh [seconds] [build folder]. Exits 77 (skipped) when clang or
# libFuzzer is missing, so the test suite still passes on a machine without them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
out="${2:-$root/build/fuzz}"
cxx=""
for c in clang++-14 clang++; do
  if command -v "$c" >/dev/null 2>&1; then cxx="$c"; break; fi
done
if [ -z "$cxx" ]; then echo "fuzz: no clang++ here; skipped"; exit 77; fi
mkdir -p "$out/corpus"
if ! "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -include "$root/tests/fuzz/source_location.h" \
    -I"$root/src" "$root/tests/fuzz/http_head_fuzz.cpp" "$root/src/core/http_head.cpp" \
    "$root/src/core/ascii_json.cpp" "$root/src/core/pyjson.cpp" -o "$out/http_head_fuzz" 2>"$out/build.log"; then
  if grep -q "fuzzer" "$out/build.log"; then echo "fuzz: libFuzzer missing; skipped"; exit 77; fi
  cat "$out/build.log"; exit 1
fi
# A few seeds: well-formed heads of every route.
printf 'GET /ping HTTP/1.1\r\nX-Token: abc\r\n\r\n' >"$out/corpus/ping"
printf 'POST /photo HTTP/1.1\r\nContent-Length: 12\r\nExpect: 100-continue\r\n\r\n' >"$out/corpus/photo"
printf 'POST /pair HTTP/1.0\r\nX-Device: Caf\xe9\r\nConnection: keep-alive\r\n\r\n' >"$out/corpus/pair"
status=0
"$out/http_head_fuzz" -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/run.log" 2>&1 || status=$?
grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|Done|ERROR|SUMMARY" "$out/run.log" || true
# A finding leaves a crash-* (or leak-*, timeout-*) file and a failing status.
[ "$status" -eq 0 ] || { tail -40 "$out/run.log"; exit 1; }
