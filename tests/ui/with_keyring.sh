#!/bin/sh
# Runs a test program with a throwaway desktop keyring: start it under dbus-run-session.
# HOME and the XDG folders lie in a temporary folder; gnome-keyring-daemon serves the
# Secret Service there with a login keyring unlocked by a known password; both go when the
# program ends.
#
#     dbus-run-session -- sh with_keyring.sh PROGRAM [ARGS...]
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/quillet-keyring-XXXXXX")
export HOME="$root/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset GNOME_KEYRING_CONTROL
printf 'quillet-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>"$root/daemon.log" &
daemon=$!
# Up to 10 s for the Secret Service to own its name on the bus.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
        echo "gnome-keyring-daemon did not start:" >&2
        cat "$root/daemon.log" >&2
        kill "$daemon" 2>/dev/null || true
        rm -rf "$root"
        exit 1
    fi
    sleep 0.1
done
status=0
"$@" || status=$?
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
rm -rf "$root"
exit "$status"
