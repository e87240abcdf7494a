#!/usr/bin/env bash
# Checks an installed Tilewright tree.
#
#   check-install.sh ROOT                 ROOT holds the tree as dpkg -x or a DESTDIR install lays it out
#   check-install.sh --install BUILD_DIR  installs BUILD_DIR into a scratch DESTDIR first
#
# 1. The files are exactly the expected ones (programs, launchers, the service,
#    desktop entry, metadata, icons of the right sizes, manual pages, copyright).
# 2. tilewright-cli and tilewright-encoding-service answer --help.
# 3. Under Xvfb, with a scratch HOME, the desktop entry's command makes
#    ~/Tilewright with its five folders and shows the About window; OK shows the
#    main window. ~/Tilewright that is a file, a home that cannot be written, and
#    tilewright FOLDER for a missing folder or a file each show the error box
#    only, touch nothing, and end with exit code 1 after OK.
#
# Every wait is bounded. Exits 77 (skipped) where Xvfb or xdotool is missing,
# unless CHECK_REQUIRE_DISPLAY=1. CHECK_SCREENSHOTS=DIR keeps pictures of the windows.
set -euo pipefail

app_id=org.tilewright.Tilewright
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "check-install: $*" >&2; exit 1; }

if [ "${1:-}" = "--gui-inside" ]; then
  gui_inside=1
  shift
else
  gui_inside=0
fi

if [ "${1:-}" = "--install" ]; then
  [ $# -eq 2 ] || fail "usage: check-install.sh --install BUILD_DIR"
  scratch_install=$(mktemp -d)
  trap 'rm -rf "$scratch_install"' EXIT
  DESTDIR="$scratch_install/root" cmake --install "$2" >/dev/null
  set -- "$scratch_install/root"
fi
[ $# -eq 1 ] || fail "usage: check-install.sh ROOT | --install BUILD_DIR"
root=$(cd "$1" && pwd)

desktop_file=$(find "$root" -path "*/share/applications/$app_id.desktop" | head -n 1)
[ -n "$desktop_file" ] || fail "no desktop entry $app_id.desktop under $root"
prefix=${desktop_file%/share/applications/$app_id.desktop}

if [ "$gui_inside" -eq 0 ]; then
  # 1. The file list.
  expected=$(sort <<LIST
bin/tilewright
bin/tilewright-cli
bin/tilewright-encoding-service
libexec/tilewright/tilewright-cli-qt
libexec/tilewright/tilewright-desktop
share/tilewright/encoding-service.py
share/tilewright/tilewright_service/__init__.py
share/tilewright/tilewright_service/accounts.py
share/tilewright/tilewright_service/adapter.py
share/tilewright/tilewright_service/certificate.py
share/tilewright/tilewright_service/datachannel.py
share/tilewright/tilewright_service/jobs.py
share/tilewright/tilewright_service/limits.py
share/tilewright/tilewright_service/logs.py
share/tilewright/tilewright_service/program.py
share/tilewright/tilewright_service/server.py
share/tilewright/tilewright_service/session.py
share/tilewright/tilewright_service/tls.py
share/applications/$app_id.desktop
share/metainfo/$app_id.metainfo.xml
share/icons/hicolor/48x48/apps/$app_id.png
share/icons/hicolor/128x128/apps/$app_id.png
share/icons/hicolor/256x256/apps/$app_id.png
share/icons/hicolor/scalable/apps/$app_id.svg
share/man/man1/tilewright.1.gz
share/man/man1/tilewright-cli.1.gz
share/man/man1/tilewright-encoding-service.1.gz
share/doc/tilewright/copyright
share/doc/tilewright/changelog.gz
lib/systemd/system/tilewright-encoding-service.service
etc/default/tilewright-encoding-service
LIST
)
  # The service unit's options lie in the system's /etc under the prefix /usr
  # (the package), in PREFIX/etc under any other.
  options=etc/default/tilewright-encoding-service
  outside=$(find "$root" \( -type f -o -type l \) ! -path "$prefix/*" ! -path "$root/$options")
  [ -z "$outside" ] || fail "files outside $prefix: $outside"
  actual=$( (cd "$prefix" && find . \( -type f -o -type l \); [ "$root" = "$prefix" ] || [ ! -f "$root/$options" ] || echo "./$options") |
           sed 's|^\./||' | sort)
  if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the installed files differ from the expected list (< expected, > installed)"
  fi
  for program in bin/tilewright bin/tilewright-cli bin/tilewright-encoding-service \
                 libexec/tilewright/tilewright-cli-qt libexec/tilewright/tilewright-desktop \
                 share/tilewright/encoding-service.py; do
    [ -x "$prefix/$program" ] || fail "$program is not executable"
  done
  for size in 48 128 256; do
    shown=$(/usr/bin/python3 - "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", data[16:24]))
PY
)
    [ "$shown" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $shown"
  done
  for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
  unit_program=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$prefix/lib/systemd/system/tilewright-encoding-service.service")
  [ "$root$unit_program" = "$prefix/bin/tilewright-encoding-service" ] ||
    fail "the service unit's program $unit_program is not the tree's"
  exec_line=$(sed -n 's/^Exec=//p' "$desktop_file")
  [ "$root$exec_line" = "$prefix/libexec/tilewright/tilewright-desktop" ] ||
    fail "the desktop entry's command $exec_line is not the tree's launcher"

  # 2. The command-line programs.
  help=$("$prefix/bin/tilewright-cli" --help) || fail "tilewright-cli --help failed"
  grep -q "^Usage: tilewright-cli" <<<"$help" || fail "tilewright-cli --help: $help"
  help=$("$prefix/bin/tilewright-encoding-service" --help) || fail "tilewright-encoding-service --help failed"
  grep -q -- "--user" <<<"$help" || fail "tilewright-encoding-service --help: $help"
  grep -q "^usage: tilewright-encoding-service " <<<"$help" || fail "tilewright-encoding-service --help: $help"
  # The desktop program answers --help and --version without a display.
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tilewright" --help) || fail "tilewright --help failed"
  grep -q "^Usage: tilewright \[FOLDER\]$" <<<"$help" || fail "tilewright --help: $help"
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tilewright" --version) || fail "tilewright --version failed"
  grep -q "^Tilewright [0-9]" <<<"$help" || fail "tilewright --version: $help"
  # The demo for package users: made with the service beside tilewright-cli.
  demo_dir=$(mktemp -d)
  demo_out=$("$prefix/bin/tilewright-cli" demo "$demo_dir/demo") || fail "tilewright-cli demo failed"
  [ -s "$demo_dir/demo/mulfiles/artidx.mul" ] && [ -s "$demo_dir/demo-service/service-cert.pem" ] ||
    fail "tilewright-cli demo made no demo folder and certificate: $demo_out"
  grep -q "^  $prefix/bin/tilewright-encoding-service --root " <<<"$demo_out" ||
    fail "tilewright-cli demo names another service: $demo_out"
  rm -rf "$demo_dir"
  echo "check-install: file list, icons, manual pages, --help of the three programs and the demo are fine"

  # 3. The desktop program, on a display of its own.
  if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    if [ "${CHECK_REQUIRE_DISPLAY:-0}" = 1 ]; then fail "xvfb-run and xdotool are needed"; fi
    echo "check-install: skipping the desktop starts (no xvfb-run or xdotool)"
    exit 77
  fi
  # A private session bus, as a desktop session has one (without it the toolkit
  # would start one of its own and leave ~/.dbus in the scratch home). It
  # activates no services, so no keyring daemon starts in the real home; the
  # program then keeps a password for the run only, as it does without a store.
  bus_dir=$(mktemp -d)
  cat >"$bus_dir/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  status=0
  timeout 240 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    dbus-run-session --config-file="$bus_dir/session.conf" -- "$0" --gui-inside "$root" || status=$?
  rm -rf "$bus_dir"
  exit $status
fi

# ---- Inside Xvfb --------------------------------------------------------------
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  chmod -R u+w "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# The toolkit's caches and settings go beside the homes, so a home holds only
# what Tilewright itself makes there.
export XDG_CONFIG_HOME="$scratch/xdg/config" XDG_CACHE_HOME="$scratch/xdg/cache" \
       XDG_DATA_HOME="$scratch/xdg/data" XDG_RUNTIME_DIR="$scratch/xdg/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

launcher="$root$(sed -n 's/^Exec=//p' "$desktop_file")"
program="$prefix/bin/tilewright"

. "$here/../support/wait-window.sh"

# Waits up to $2 seconds for process $1 to end; its exit code in $exit_code.
wait_exit() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
  exit_code=0
  wait "$1" || exit_code=$?
}

screenshot() {
  if [ -n "${CHECK_SCREENSHOTS:-}" ] && command -v import >/dev/null; then
    mkdir -p "$CHECK_SCREENSHOTS"
    import -window root "$CHECK_SCREENSHOTS/$1.png" 2>/dev/null || true
  fi
}

# Names, kinds, sizes, modes and contents of everything in folder $1.
listing() { (cd "$1" && find . -printf '%p %y %s %m\n' | sort && find . -type f -exec md5sum {} + | sort); }

# The error box: a window titled "Tilewright" and no About window; OK ends the
# process with exit code 1, and folder $2 is as it was ("-": not compared).
# Starts the command after the first three arguments and expects the error
# box of the start-up. Once in a while a start under Xvfb showed no window at
# all within a minute (never reproduced alone); such a start is reported with
# what the program printed and the windows there were, and tried once more.
expect_error_box() {
  local what=$1 watched=$2 before=$3 box="" attempt
  shift 3
  for attempt in 1 2; do
    "$@" >"$scratch/start.log" 2>&1 &
    pid=$!; pids+=("$pid")
    if box=$(wait_window '^Tilewright$' 45); then break; fi
    echo "check-install: $what: no error box after 45 s (start $attempt); the program printed:" >&2
    cat "$scratch/start.log" >&2
    echo "check-install: windows: $(xdotool search --name '.' getwindowname %@ 2>/dev/null | tr '\n' '|')" >&2
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    box=""
  done
  [ -n "$box" ] || fail "$what: no error box"
  if xdotool search --onlyvisible --name '^About' >/dev/null 2>&1; then fail "$what: the About window shows"; fi
  screenshot "$(tr ' ' '-' <<<"$what")"
  for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    if wait_exit "$pid" 2; then break; fi
  done
  kill -0 "$pid" 2>/dev/null && fail "$what: the program still runs after OK"
  [ "$exit_code" -eq 1 ] || fail "$what: exit code $exit_code"
  if [ "$watched" != - ]; then
    [ "$(listing "$watched")" = "$before" ] || fail "$what: $watched changed"
  fi
  echo "check-install: $what: the error box, nothing touched, exit 1"
}

# First start from the desktop entry.
home="$scratch/first"
mkdir -p "$home"
HOME="$home" "$launcher" >"$scratch/first.log" 2>&1 &
pid=$!; pids+=("$pid")
about=$(wait_window '^About\.\.\.$' 30) || { cat "$scratch/first.log" >&2; fail "first start: no About window"; }
for folder in IMAGES ENCODED mulfiles newmulfiles patch; do
  [ -d "$home/Tilewright/$folder" ] || fail "first start: no $folder in ~/Tilewright"
done
[ "$(ls -A "$home")" = "Tilewright" ] || fail "first start: the home holds $(ls -A "$home")"
# The launcher has become the program, working in the new folder.
arguments=$(tr '\0' '\n' <"/proc/$pid/cmdline")
[ "$(readlink -f "$(head -n 1 <<<"$arguments")")" = "$(readlink -f "$program")" ] &&
  [ "$(sed -n 2,\$p <<<"$arguments")" = "$home/Tilewright" ] || fail "first start: the program runs as: $arguments"
screenshot first-start-about
main=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
  eval "$(xdotool getwindowgeometry --shell "$about")"
  xdotool mousemove --sync $((X + 250)) $((Y + 107)) click 1 2>/dev/null || true
  if main=$(wait_window '^Tilewright V' 2); then break; fi
done
[ -n "$main" ] || { cat "$scratch/first.log" >&2; fail "first start: OK did not show the main window"; }
sleep 0.5
screenshot first-start-main
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "check-install: first start: ~/Tilewright made with its five folders, About window, OK, main window"

# ~/Tilewright is a file.
home="$scratch/file-in-the-way"
mkdir -p "$home"
echo "my notes" >"$home/Tilewright"
before=$(listing "$home")
expect_error_box "Tilewright a file" "$home" "$before" env HOME="$home" "$launcher"

# A home that cannot be written (root writes anywhere, so it gets one the kernel refuses).
if [ "$(id -u)" -eq 0 ]; then
  home=/proc
else
  home="$scratch/read-only"
  mkdir -p "$home"
  chmod 555 "$home"
fi
watched=-; before=""
if [ "$home" != /proc ]; then watched=$home; before=$(listing "$home"); fi
expect_error_box "unwritable home" "$watched" "$before" env HOME="$home" "$launcher"
[ ! -e "$home/Tilewright" ] || fail "unwritable home: $home/Tilewright was made"

# tilewright FOLDER: a missing folder, then a file.
work="$scratch/work"
mkdir -p "$work"
echo "not a folder" >"$work/notes.txt"
before=$(listing "$work")
expect_error_box "FOLDER missing" "$work" "$before" sh -c 'cd "$1" && exec "$2" "$3"' sh "$work" "$program" "$work/missing"
expect_error_box "FOLDER a file" "$work" "$before" sh -c 'cd "$1" && exec "$2" "$3"' sh "$work" "$program" notes.txt
