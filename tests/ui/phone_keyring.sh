#!/bin/sh
# Runs the phone link's keyring tests under a private session bus with an unlocked keyring of its
# own (a throwaway password), so the user's keyring is never touched.
set -e
test_exe="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
# The unlocked "login" keyring is the default collection, so no prompt is needed to store.
printf login > "$XDG_DATA_HOME/keyrings/default"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf "quorvel-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$0" --gtest_filter="PhoneKeyring.*"' "$test_exe"
