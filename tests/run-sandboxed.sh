#!/bin/bash
# Runs a command in a test sandbox: a private mount namespace in which a throwaway
# certificate authority is trusted through the system bundle, extra loopback host
# names, an Xvfb display with a window manager, a private D-Bus session with an
# unlocked gnome-keyring, and the HTTPS stand-in platform. Everything started here
# is stopped again when the command ends, and nothing else.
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
# Each program started here leads a process group of its own (setsid), which also holds what
# it starts in turn (the bus's activated services, for one); the end of the sandbox ends
# exactly these groups.
groups=()
start() {
  setsid "$@" &
  groups+=($!)
}
# A leader that is gone or a zombie has ended.
ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}
cleanup() {
  local g left
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
  for _ in $(seq 40); do
    left=0
    for g in "${groups[@]}"; do ended "$g" || left=1; done
    [ "$left" = 0 ] && break
    sleep 0.05
  done
  # Whatever is left in these groups after two seconds, and what the leaders left behind.
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The test platform's host names (tools/test-hosts.env, which the test builds' settings read
# too), and the further names the stories use: hosts below the platform's domain and
# look-alikes of the domain and of localhost. tests/e2e/harness.py names the same ones.
set -a
. "$here/../tools/test-hosts.env"
set +a
domain=$VELMO_TEST_DOMAIN
hosts=(localhost sub.localhost notlocalhost "$domain" "$VELMO_TEST_PLATFORM_HOST" "$VELMO_TEST_SECOND_HOST"
  "sub.$domain" "deep.sub.$domain" "not$domain")
# The catalogue's downloads: a host under the platform's domain, served on port 443 (the
# catalogue bridge admits no address with a port) by a stand-in listener that a test opens while
# it needs it (/__ctl/listen with a port): the host's port 443 is shared by every sandbox.
downloads_host="dl.$domain"
hosts+=("$downloads_host")
export VELMO_TEST_HOSTS="${hosts[*]}"

# Certificate authority and one server certificate for every test host name.
san="IP:127.0.0.1,DNS:*.$domain"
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
start Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display"
start openbox --sm-disable >"$work/openbox.log" 2>&1

# Private session bus with an unlocked keyring, both kept in the foreground so that they stay
# in their own process groups.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
start dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/dbus.log" 2>&1
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
[ -S "$work/bus" ] || { echo "run-sandboxed: the session bus did not start" >&2; cat "$work/dbus.log" >&2; exit 1; }
export GNOME_KEYRING_CONTROL="$work/keyring"
mkdir -m 700 -p "$GNOME_KEYRING_CONTROL"
printf 'velmo-test' >"$work/keyring.password"
setsid gnome-keyring-daemon --foreground --unlock --components=secrets \
  --control-directory="$GNOME_KEYRING_CONTROL" <"$work/keyring.password" >"$work/keyring.log" 2>&1 &
groups+=($!)
keyring_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep 'boolean true' >/dev/null
}
for _ in $(seq 100); do keyring_up && break; sleep 0.05; done
keyring_up || { echo "run-sandboxed: the keyring did not start" >&2; cat "$work/keyring.log" >&2; exit 1; }

# The stand-in platform.
port=${VELMO_STANDIN_PORT:-47443}
http_port=${VELMO_STANDIN_HTTP_PORT:-$((port + 1))}
start /usr/bin/python3 "$here/standin/standin.py" --cert "$work/server.crt" --key "$work/server.key" \
  --https-port "$port" --http-port "$http_port" --ready-file "$work/standin.ready" >"$work/standin.log" 2>&1
for _ in $(seq 200); do [ -e "$work/standin.ready" ] && break; sleep 0.05; done
[ -e "$work/standin.ready" ] || { echo "run-sandboxed: stand-in did not start" >&2; cat "$work/standin.log" >&2; exit 1; }
export VELMO_STANDIN_URL="https://$VELMO_TEST_PLATFORM_HOST:$port"
export VELMO_STANDIN_HTTP_URL="http://$VELMO_TEST_PLATFORM_HOST:$http_port"
export VELMO_STANDIN_DOWNLOADS_URL="https://$downloads_host"
export VELMO_SANDBOX_DIR="$work"
export VELMO_IN_SANDBOX=1

set +e
"$@"
status=$?
set -e
exit $status
