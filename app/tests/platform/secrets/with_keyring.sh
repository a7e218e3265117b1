#!/bin/sh
# Runs a test program against a real Secret Service: a gnome-keyring on a
# session bus of its own, with a login keyring made and unlocked in a fresh
# home, so no prompt can appear and nothing of the person's keyring is seen.
set -eu
command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset BRISEL_NO_KEYCHAIN
export DOSKEL_KEYRING_TEST=1
status=0
dbus-run-session -- sh -c 'printf "test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' keyring "$@" || status=$?
exit $status
