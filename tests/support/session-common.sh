# Shared by the private-session scripts (sourced, not run): a throw-away session folder with
# its own HOME, XDG folders and TMPDIR, processes stopped by their ids on exit, and polling
# with a bounded deadline.
#   session_begin PARENT KEEP   makes the folder under PARENT and exports the variables
#   session_track PID           stops PID (newest first) when the script ends
#   wait_for SECONDS COMMAND... polls COMMAND every 50 ms until it succeeds
#   session_start_keyring NAME  an unlocked gnome-keyring on the session bus (fails: exit 70)

session_pids=()
session_keep=0
session_cleanup() {
  local i
  for ((i=${#session_pids[@]}-1; i>=0; i--)); do kill "${session_pids[$i]}" 2>/dev/null; done
  for ((i=${#session_pids[@]}-1; i>=0; i--)); do
    for _ in $(seq 50); do kill -0 "${session_pids[$i]}" 2>/dev/null || break; sleep 0.05; done
    kill -9 "${session_pids[$i]}" 2>/dev/null
  done
  [ "$session_keep" = 1 ] || rm -rf "$root"
}

session_begin() {
  session_keep=$2
  root=$(mktemp -d "$1/pocket-session.XXXXXX")
  trap session_cleanup EXIT
  trap 'exit 130' INT TERM HUP
  mkdir -p "$root"/{home,runtime,data,config,cache,tmp}
  chmod 700 "$root/runtime"
  export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data"
  export XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" TMPDIR="$root/tmp"
  export POCKET_SESSION_ROOT="$root"
  unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SESSION_MANAGER
}

session_track() { session_pids+=("$1"); }

wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

session_start_keyring() {
  # The keyring password only unlocks this throw-away login collection.
  printf '%s' "pocket-test-session" | gnome-keyring-daemon --foreground --unlock \
    --components=secrets >"$root/keyring.log" 2>&1 &
  session_track "$!"
  has_secrets() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'
  }
  wait_for 10 has_secrets || { echo "$1: gnome-keyring did not start" >&2; exit 70; }
}
