#!/usr/bin/env bash
# Fails when a file under the given folders includes a Qt header.
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Z][A-Za-z]*|Qt[A-Za-z]*/[^>"]*|q[a-z]+\.h)[>"]' "$@" 2>/dev/null)
if [ -n "$hits" ]; then
  echo "Qt headers included where Qt is not allowed:"
  echo "$hits"
  exit 1
fi
echo "no Qt include in: $*"
