#!/usr/bin/env bash
# The program's tray icon in a real tray host: xfce4-panel with only its notification area,
# on a private X server and session bus. Checks that the icon is drawn (screenshot pixels),
# that a click opens its menu, and that "Quit" in that menu ends the program.
#   tray_host_check.sh PROGRAM SOURCE_DIR
# Exits 77 (skipped) when xfce4-panel is not installed.
set -euo pipefail

program=$(realpath "$1")
source_dir=$(realpath "$2")
data=$source_dir/tests/ui/data/tray
icon=$source_dir/src/ui/icons/tray.png
python=/usr/bin/python3  # Debian's python3-gi is installed for this interpreter only

if ! command -v xfce4-panel > /dev/null; then
  echo "SKIP: xfce4-panel is not installed"
  exit 77
fi
# The outer run makes a private home and starts the X server and the bus inside it, so that
# everything started from the bus (the panel's settings daemon) reads and writes only there.
if [ -z "${TRAY_HOST_CHECK_WORK:-}" ]; then
  work=$(mktemp -d)
  export TRAY_HOST_CHECK_WORK=$work
  export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
  export XDG_DATA_HOME=$work/share XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$work/run"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  cp "$data/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
  status=0
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@" || status=$?
  if [ -n "${KEEP_TRAY_HOST_CHECK:-}" ]; then
    echo "kept $work"
  else
    # The inner run has ended and waited for everything it started; should something still
    # write there, try again a few times. Cleaning up never changes the result.
    for _ in 1 2 3 4 5; do
      rm -rf "$work" 2> /dev/null && break
      sleep 1
    done
    if [ -d "$work" ]; then echo "note: could not remove $work"; fi
  fi
  exit "$status"
fi

work=$TRAY_HOST_CHECK_WORK
panel=""
orvu=""
bus_call() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$1" "${@:2}"
}
# The processes of every connection on this private bus: all of them were started for this
# test, by it or by the bus on its behalf (the panel's settings daemon xfconfd among them).
bus_peers() {
  local name
  for name in $(bus_call ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    bus_call GetConnectionUnixProcessID "$name" 2> /dev/null | sed -n 's/.*uint32 \([0-9]*\).*/\1/p'
  done | sort -un
}
# Ends what the test started and waits until it is gone, so that nothing writes into the work
# folder while it is removed; never changes the test's exit status.
cleanup() {
  set +e
  local pids pid
  pids="$orvu $panel $(bus_peers 2> /dev/null)"
  for pid in $pids; do
    [ "$pid" != "$$" ] && kill "$pid" 2> /dev/null
  done
  wait 2> /dev/null
  for pid in $pids; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
  done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/orvu.out" ] && sed 's/^/  orvu: /' "$work/orvu.out" | tail -20
  exit 1
}
screen() { "$python" "$data/screen.py" "$@"; }

xfce4-panel --disable-wm-check > "$work/panel.out" 2>&1 &
panel=$!
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2> /dev/null |
    grep -q true && break
  sleep 0.1
done
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true ||
  fail "the panel did not start its StatusNotifierWatcher"
sleep 1
screen shot "$work/before.png"

(cd "$work/run" && exec "$program") > "$work/orvu.out" 2>&1 &
orvu=$!

position=""
for _ in $(seq 40); do
  sleep 0.5
  kill -0 "$orvu" 2> /dev/null || fail "the program ended early"
  screen shot "$work/shown.png"
  if position=$(screen icon "$work/before.png" "$work/shown.png" "$icon" 40 2> "$work/icon.err"); then
    break
  fi
  position=""
done
[ -n "$position" ] || fail "the tray icon was not drawn in the panel: $(cat "$work/icon.err")"
echo "icon drawn at $position"
sleep 1
screen shot "$work/shown.png"

read -r x y <<< "$position"
xdotool mousemove "$x" "$y" click 1
box=""
for _ in $(seq 20); do
  sleep 0.25
  screen shot "$work/menu.png"
  if box=$(screen changed "$work/shown.png" "$work/menu.png"); then break; fi
done
[ -n "$box" ] || fail "no menu opened on a click on the icon"
read -r left top right bottom <<< "$box"
echo "menu opened at $left,$top to $right,$bottom"
[ $((right - left)) -ge 60 ] && [ $((bottom - top)) -ge 100 ] ||
  fail "what opened ($left,$top to $right,$bottom) is too small for the menu"

# "Quit" is the menu's last entry.
xdotool mousemove $(((left + right) / 2)) $((bottom - 12)) click 1
for _ in $(seq 100); do
  kill -0 "$orvu" 2> /dev/null || break
  sleep 0.1
done
if kill -0 "$orvu" 2> /dev/null; then fail "\"Quit\" in the tray menu did not end the program"; fi
status=0
wait "$orvu" || status=$?
orvu=""
grep -q "Shut down complete." "$work/orvu.out" || fail "the program did not shut down normally"
echo "PASS: icon shown, menu opened, Quit ended the program (exit status $status)"
