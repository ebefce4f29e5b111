#!/bin/bash
# Runs a command in a test sandbox: a private mount namespace in which a throwaway
# certificate authority is trusted through the system bundle, extra loopback host
# names, an Xvfb display with a window manager, a private D-Bus session with an
# unlocked gnome-keyring, and the HTTPS stand-in platform. Everything started here
# is stopped again when the command ends.
#   tests/run-sandboxed.sh CMD [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${VELMO_SANDBOXED:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run-sandboxed: needs root (private mount namespace)" >&2
    exit 2
  fi
  export VELMO_SANDBOXED=1
  exec unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/velmo-sandbox.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
  pkill -f "velmo-sandbox-marker=$work" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Certificate authority and one server certificate for every test host name.
hosts=(localhost second.localhost sub.localhost deep.sub.localhost notlocalhost)
# The catalogue's downloads: a host under the test builds' platform domain, served on port 443
# (the catalogue bridge admits no address with a port) by a stand-in listener that a test opens
# while it needs it (/__ctl/listen with a port): the host's port 443 is shared by every sandbox.
domain=${VELMO_TEST_DOMAIN:-$(sed -n 's/^set(VELMO_PLATFORM_DOMAIN "\([^"]*\)".*/\1/p' "$here/../tools/test-settings.cmake")}
downloads_host="dl.$domain"
hosts+=("$downloads_host")
san="IP:127.0.0.1"
for h in "${hosts[@]}"; do san="$san,DNS:$h"; done
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmo Test CA" \
  -keyout "$work/ca.key" -out "$work/ca.crt" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/server.crt" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" > "$work/bundle.crt"
mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt
{ cat /etc/hosts; for h in "${hosts[@]}"; do echo "127.0.0.1 $h"; done; } > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
export VELMO_TEST_CA="$work/ca.crt"

# A home of its own, so no test touches the real user's data.
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1 GTK_A11Y=none

# Display and window manager.
display=""
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

# Private session bus with an unlocked keyring.
eval "$(dbus-launch --sh-syntax)"
eval "$(printf 'velmo-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

# The stand-in platform.
port=${VELMO_STANDIN_PORT:-47443}
http_port=${VELMO_STANDIN_HTTP_PORT:-$((port + 1))}
/usr/bin/python3 "$here/standin/standin.py" --cert "$work/server.crt" --key "$work/server.key" \
  --https-port "$port" --http-port "$http_port" --ready-file "$work/standin.ready" >"$work/standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -e "$work/standin.ready" ] && break; sleep 0.05; done
[ -e "$work/standin.ready" ] || { echo "run-sandboxed: stand-in did not start" >&2; cat "$work/standin.log" >&2; exit 1; }
export VELMO_STANDIN_URL="https://localhost:$port" VELMO_STANDIN_HTTP_URL="http://localhost:$http_port"
export VELMO_STANDIN_DOWNLOADS_URL="https://$downloads_host"
export VELMO_SANDBOX_DIR="$work"
export VELMO_IN_SANDBOX=1

set +e
"$@"
status=$?
set -e
exit $status
