#!/usr/bin/env bash
# Checks the program as a desktop installs it.
#
#   check_install.sh validate <source dir>
#       the desktop entry and the AppStream metainfo pass their validators and agree with each
#       other and with the icons;
#   check_install.sh install <source dir> <build dir>
#       `cmake --install` into a fresh prefix gives the expected tree, and the installed
#       program, started with a fresh home folder, finds its style sheet, seeds the agents
#       folder from the install and ends cleanly on SIGTERM;
#   check_install.sh installed <source dir> <prefix>
#       the same checks of a tree installed otherwise, such as an unpacked Debian package's usr/.
set -euo pipefail

app_id=io.github.orvu.Orvu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null || fail "$1 not found (package $2): run scripts/install-deps.sh"
}

# The value of a key in the [Desktop Entry] group.
desktop_key() {
  sed -n "/^\[Desktop Entry\]/,/^\[/s/^$2=//p" "$1" | head -n 1
}

validate() {
  local data=$1/data
  local desktop=$data/$app_id.desktop
  local metainfo=$data/$app_id.metainfo.xml
  need desktop-file-validate desktop-file-utils
  need appstreamcli appstream

  # Warnings and hints count as failures: a clean entry is the aim.
  local report
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
  appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"

  [ "$(desktop_key "$desktop" Exec)" = orvu ] || fail "Exec is not orvu"
  [ "$(desktop_key "$desktop" StartupWMClass)" = TALVERO ] ||
    fail "StartupWMClass does not match the window's class TALVERO"
  local icon
  icon=$(desktop_key "$desktop" Icon)
  [ -f "$data/icons/$icon.png" ] && [ -f "$data/icons/$icon.svg" ] ||
    fail "no icon files for Icon=$icon"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $app_id.desktop"
  echo "desktop entry and metainfo are valid"
}

# Width and height of a PNG file, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

same_file() {
  [ -f "$2" ] || fail "missing $2"
  cmp -s "$1" "$2" || fail "$2 differs from $1"
}

# The agent files and pictures of a folder, by name.
agent_files() {
  (cd "$1" && find . -maxdepth 1 -type f \( -name '*.json' -o -name '*.png' \) | sort)
}

check_tree() {
  local data=$1/data prefix=$2
  [ -x "$prefix/bin/orvu" ] || fail "bin/orvu is missing or not executable"
  same_file "$data/ui.css" "$prefix/share/orvu/ui/ui.css"
  [ -n "$(agent_files "$data/agents")" ] || fail "no default agents in $data/agents"
  [ "$(agent_files "$data/agents")" = "$(cd "$prefix/share/orvu/default_agents" && find . -type f | sort)" ] ||
    fail "share/orvu/default_agents does not hold exactly the agent files and pictures"
  local name
  for name in $(agent_files "$data/agents"); do
    same_file "$data/agents/$name" "$prefix/share/orvu/default_agents/$name"
  done
  same_file "$data/$app_id.desktop" "$prefix/share/applications/$app_id.desktop"
  same_file "$data/$app_id.metainfo.xml" "$prefix/share/metainfo/$app_id.metainfo.xml"
  local icons=$prefix/share/icons/hicolor
  same_file "$data/icons/orvu.png" "$icons/256x256/apps/orvu.png"
  [ "$(png_size "$icons/256x256/apps/orvu.png")" = 256x256 ] || fail "the 256x256 icon is not 256x256"
  same_file "$data/icons/orvu.svg" "$icons/scalable/apps/orvu.svg"
  echo "installed tree is complete"
}

# Starts the installed program with a fresh home folder in an empty working folder, waits
# until it has saved its settings and seeded its agents, then stops it with SIGTERM; fails,
# showing what it printed, unless it ends with status 0.
run_installed() {
  local prefix=$1 home=$2 work
  work=$(mktemp -d "$scratch/run.XXXX")
  mkdir -p "$home/.cache"
  (
    cd "$work"
    exec env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" "$prefix/bin/orvu" \
      >"$work/out" 2>"$work/err"
  ) &
  local pid=$! waited=0
  until [ -f "$home/.config/orvu/settings.json" ] && [ -d "$home/.cache/orvu/agents" ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/out" "$work/err" >&2; fail "orvu ended early"; }
    [ $waited -lt 200 ] || { kill -KILL "$pid"; fail "no settings.json or seeded agents folder after 20 s"; }
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 1  # let the agent listing be built
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ $status -eq 0 ] ||
    { cat "$work/out" "$work/err" >&2; fail "orvu ended with status $status after SIGTERM"; }
  # The working folder is empty, so the style sheet comes from the install; when no place has
  # it the program names the last place it tried.
  ! grep -q 'ui\.css' "$work/out" "$work/err" ||
    { cat "$work/out" "$work/err" >&2; fail "orvu did not load its style sheet"; }
}

install_and_run() {
  local source=$1 build=$2
  local prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log" >&2; fail "cmake --install"; }
  check_installed "$source" "$prefix"
}

check_installed() {
  local source=$1 prefix=$2
  check_tree "$source" "$prefix"

  run_installed "$prefix" "$scratch/home"
  [ "$(agent_files "$source/data/agents")" = "$(agent_files "$scratch/home/.cache/orvu/agents")" ] ||
    fail "the seeded agents folder does not hold the default agents"
  local name
  for name in $(agent_files "$source/data/agents"); do
    same_file "$source/data/agents/$name" "$scratch/home/.cache/orvu/agents/$name"
  done
  echo "installed program seeds its agents and ends cleanly"
}

case "${1:-}" in
  validate)
    [ $# -eq 2 ] || fail "usage: $0 validate <source dir>"
    validate "$2"
    ;;
  install | installed)
    [ $# -eq 3 ] || fail "usage: $0 $1 <source dir> <build dir or prefix>"
    if [ -z "${DISPLAY:-}" ]; then
      need xvfb-run xvfb
      exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
    fi
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    if [ "$1" = install ]; then
      install_and_run "$2" "$3"
    else
      check_installed "$2" "$(realpath "$3")"
    fi
    ;;
  *)
    fail "usage: $0 validate <source dir> | install <source dir> <build dir> | installed <source dir> <prefix>"
    ;;
esac
