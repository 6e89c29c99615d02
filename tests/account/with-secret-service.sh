#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service is
# gnome-keyring, with a fresh login keyring that is unlocked, in a
# throwaway HOME. Nothing of the user's own session or keyring is used.
#
#   tests/account/with-secret-service.sh build/dev/tests/account/test_account_secret_service
set -euo pipefail

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with-secret-service: $tool is not installed" >&2; exit 1; }
done
(($# > 0)) || { echo "usage: with-secret-service.sh COMMAND [ARG...]" >&2; exit 2; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-keyring.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# The inner script: start the keyring (it creates the login keyring with
# this password and unlocks it), wait until the service owns its bus name,
# then run the command. The daemon ends with the session bus.
inner='
set -euo pipefail
printf "%s" "tarvo-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    exec "$@"
  fi
  sleep 0.05
done
echo "with-secret-service: the Secret Service did not come up" >&2
exit 1
'
# dbus-daemon may warn that it cannot raise its file limit; that is harmless.
dbus-run-session -- bash -c "$inner" with-secret-service "$@" 2> >(grep -v "Failed to set fd limit" >&2)
