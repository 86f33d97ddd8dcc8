#!/usr/bin/env bash
# Runs the credential test's system-store case against a keyring of its own: started inside the session
# bus that dbus-run-session made for this run, unlocked, with a home folder that is thrown away after.
# Usage: dbus-run-session -- bash keyring_session.sh <test program>
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
while IFS= read -r line; do
    [[ "$line" == *=* ]] && export "$line"
done < <(printf 'korvale' | gnome-keyring-daemon --unlock --components=secrets)
export KORVALE_KEYRING_TEST=1
"$1" --gtest_filter='Credentials.TheSystemStore*'
