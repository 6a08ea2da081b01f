#!/bin/sh
# Runs a test program against a private Secret Service, never the user's own: a new D-Bus
# session (dbus-run-session) with HOME and the XDG folders in a fresh temporary folder, in
# which a new gnome-keyring is created and unlocked without a prompt.
#
#   with_keyring.sh PROGRAM ARGS...           a working keyring
#   with_keyring.sh --silent PROGRAM ARGS...  the Secret Service name is held by a process that
#                                             never answers, as a hung store would
#   with_keyring.sh --absent PROGRAM ARGS...  no Secret Service at all, nor one to activate
#
# The program learns the setting through SNIP_TEST_KEYRING (keyring, silent or absent) and
# SNIP_TEST_ROOT (the temporary folder); where the session can't be started it gets
# SNIP_KEYRING_UNAVAILABLE with the reason instead, and skips.
set -u

if [ "${1:-}" = "--inside" ]; then
    shift
    mode=$1
    shift
    helper=
    if [ "$mode" = keyring ]; then
        # --unlock reads the password from standard input and creates the login keyring with it.
        if ! printf '%s' "snip-test-keyring" |
            gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
            export SNIP_KEYRING_UNAVAILABLE="gnome-keyring-daemon could not be started"
        fi
    elif [ "$mode" = silent ]; then
        ready=$SNIP_TEST_ROOT/silent.ready
        /usr/bin/python3 -c '
import sys, time, dbus
bus = dbus.SessionBus()
bus.request_name("org.freedesktop.secrets")
open(sys.argv[1], "w").close()
time.sleep(300)  # holds the name, reads nothing: every call waits for its time-out
' "$ready" 2>/dev/null &
        helper=$!
        tries=0
        while [ ! -e "$ready" ] && [ $tries -lt 100 ]; do
            sleep 0.05
            tries=$((tries + 1))
        done
        if [ ! -e "$ready" ]; then
            export SNIP_KEYRING_UNAVAILABLE="the silent Secret Service (python3-dbus) did not start"
        fi
    fi
    "$@"
    status=$?
    if [ -n "$helper" ]; then kill "$helper" 2>/dev/null; fi
    exit $status
fi

mode=keyring
case "${1:-}" in
--silent | --absent)
    mode=${1#--}
    shift
    ;;
esac

if ! command -v dbus-run-session >/dev/null 2>&1; then
    SNIP_KEYRING_UNAVAILABLE="dbus-run-session is not installed" exec "$@"
fi
if [ "$mode" = keyring ] && ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    SNIP_KEYRING_UNAVAILABLE="gnome-keyring-daemon is not installed" exec "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/snip_keyring_XXXXXX")
export SNIP_TEST_ROOT="$root" SNIP_TEST_KEYRING="$mode"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share"
export XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP

config=
if [ "$mode" = absent ]; then
    # A session bus without service folders: nothing can be started on demand.
    config="--config-file=$root/session.conf"
    cat >"$root/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
fi

dbus-run-session $config -- sh "$0" --inside "$mode" "$@"
status=$?
rm -rf "$root"
exit $status
