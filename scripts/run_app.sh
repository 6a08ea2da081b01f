#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Extra arguments are CMake settings.
#
# Without -DSNIP_BASE_URL=... the program talks to snip_sandbox, the local stand-in of the web
# service: the script builds it, starts it unless it runs already (on 127.0.0.1:8443, state in
# ${XDG_STATE_HOME:-~/.local/state}/snip_sandbox), builds snip_app to trust the sandbox's own CA
# and prints the demo login. With -DSNIP_BASE_URL=https://ocr.example.com it builds for that
# service, starts no sandbox and trusts no extra CA.
#
# Settings from the environment: SNIP_BUILD_DIR (build folder), SNIP_SANDBOX_STATE (the
# sandbox's state folder), SNIP_SANDBOX_HOST (address it listens on, default 127.0.0.1: this
# machine only) and SNIP_SANDBOX_PORT (default 8443).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${SNIP_BUILD_DIR:-$root/build}
state=${SNIP_SANDBOX_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/snip_sandbox}
host=${SNIP_SANDBOX_HOST:-127.0.0.1}
port=${SNIP_SANDBOX_PORT:-8443}

production=false
for arg in "$@"; do
    case $arg in
        -DSNIP_BASE_URL=* | -DSNIP_BASE_URL:*) production=true ;;
    esac
done

if $production; then
    bash "$root/scripts/setup.sh"
else
    bash "$root/scripts/setup.sh" --ocr-model
fi
ocr_model=${XDG_CACHE_HOME:-$HOME/.cache}/snip_sandbox/tessdata

configure() {
    cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSNIP_BUILD_TESTS=OFF "$@" >/dev/null
}

# Our sandbox answers there: a TLS server whose certificate the sandbox's CA signed for 127.0.0.1.
sandbox_answers() {
    [[ -f $state/tls/ca.pem ]] &&
        timeout 5 openssl s_client -connect "127.0.0.1:$port" -CAfile "$state/tls/ca.pem" \
            -verify_return_error -verify_ip 127.0.0.1 </dev/null >/dev/null 2>&1
}

port_taken() {
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

start_sandbox() {
    if sandbox_answers; then
        echo "snip_sandbox runs already on port $port (state: $state)."
        return
    fi
    if port_taken; then
        echo "Port $port is taken by another program; pick another one with SNIP_SANDBOX_PORT=..." >&2
        exit 1
    fi
    mkdir -p "$state"
    chmod 700 "$state"
    # A session of its own: the sandbox outlives this script and the program, and ignores the
    # terminal's Ctrl+C.
    local model=()
    if [[ -s $ocr_model/vie.traineddata ]]; then model=(--tessdata "$ocr_model"); fi
    setsid "$out/sandbox/snip_sandbox" --state "$state" --host "$host" --port "$port" "${model[@]}" \
        </dev/null >>"$state/sandbox.log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 150); do
        if sandbox_answers; then
            echo "Started snip_sandbox on $host:$port (log: $state/sandbox.log; stop it: kill $pid)."
            return
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "snip_sandbox did not start:" >&2
            tail -n 5 "$state/sandbox.log" >&2
            exit 1
        fi
        sleep 0.2
    done
    echo "snip_sandbox did not answer within 30 s (log: $state/sandbox.log)." >&2
    exit 1
}

if $production; then
    configure -DSNIP_EXTRA_CA_FILE= "$@"
    cmake --build "$out" -j"$(nproc)" --target snip_app
else
    configure -DSNIP_BUILD_SANDBOX=ON -DSNIP_BASE_URL="https://127.0.0.1:$port" \
        -DSNIP_EXTRA_CA_FILE="$state/tls/ca.pem" "$@"
    cmake --build "$out" -j"$(nproc)" --target snip_app snip_sandbox
    start_sandbox
    read -r demo_user demo_password < <("$out/sandbox/snip_sandbox" --demo-login)
    echo "Demo login: user $demo_user, password $demo_password"
fi

app="$out/src/app/snip_app"
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "No display here (DISPLAY and WAYLAND_DISPLAY are unset): run the program on a virtual screen and watch it with a VNC viewer on 127.0.0.1:5900, e.g.  Xvfb :99 -screen 0 1920x1080x24 & x11vnc -display :99 -localhost -forever -quiet & DISPLAY=:99 $app   (x11vnc: apt-get install x11vnc)"
    exit 1
fi
exec "$app"
