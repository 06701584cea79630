#!/usr/bin/env bash
# Runs a Windows console program under Wine, in the project's own prefix.
#
#   tools/wine-run.sh PROGRAM.exe [ARGS...]   run it; exit status is the program's
#   tools/wine-run.sh --setup                 create the prefix and start Wine's server
#   tools/wine-run.sh --stop                  stop this prefix's Wine server and services
#
# Wine's server and its background services are started once, detached
# (every stream on /dev/null), so that they neither hold the caller's
# output pipes open nor have to start again for every program. They stay
# for SERVER_LINGER seconds after the last program has ended, then end by
# themselves; --stop ends them at once. Only the server of this prefix is
# looked at or stopped, never another checkout's or program's.
# Exit status 127 when Wine cannot be set up.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install prompts
export LC_ALL=C.UTF-8 LANG=C.UTF-8           # fixed Windows locale: English, full stop decimals
# Wine itself draws nothing (the prefix uses the null graphics driver), but
# a program may hand an address to the user's browser (gaugebench view
# --open), which needs the display: kept aside for the program's run.
user_display=${DISPLAY-}
unset DISPLAY
SERVER_LINGER=900

die() { echo "wine-run: $*" >&2; exit 127; }
command -v wine >/dev/null || die "wine is not installed (run ./build.sh or ./test.sh first)"

# Whether this prefix's server runs: wineserver finds it through the
# prefix folder itself, and signal 0 only asks.
server_running() { wineserver -k0 </dev/null >/dev/null 2>&1; }

stop() {
  rm -f "$WINEPREFIX/.ready"
  if server_running; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}

setup() {
  mkdir -p "$(dirname "$WINEPREFIX")" 2>/dev/null || die "cannot create $(dirname "$WINEPREFIX")"
  if [ -e "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
    die "the Wine prefix $WINEPREFIX belongs to $(stat -c %U "$WINEPREFIX"), not to you; fix: sudo chown -R $(id -un): ${WINEPREFIX%/wine}"
  fi
  exec 9>"$WINEPREFIX.lock" || die "cannot write $WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init </dev/null >/dev/null 2>&1 9>&- || die "could not create the Wine prefix $WINEPREFIX"
    # No display: the null graphics driver spares every start a wait for
    # a desktop that cannot open.
    # A program that crashes must end at once with its exit status, not
    # wait on a debugger that has no one to talk to.
    local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    { wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f &&
      wine reg add "$aedebug" /v Debugger /d '' /f &&
      wine reg add "$aedebug" /v Auto /d 1 /f; } </dev/null >/dev/null 2>&1 9>&- \
      || die "could not configure the Wine prefix $WINEPREFIX"
  fi
  if ! server_running; then
    # Until the services run, every other caller waits here instead of
    # starting them with its own streams.
    rm -f "$WINEPREFIX/.ready"
    wineserver -p"$SERVER_LINGER" </dev/null >/dev/null 2>&1 9>&- || true
  fi
  # Start the background services now, detached from every caller's pipes.
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  touch "$WINEPREFIX/.ready"
  flock -u 9
  exec 9>&-
}

case "${1:-}" in
  --setup) setup; exit 0 ;;
  --stop) stop; exit 0 ;;
  ""|-*) die "usage: wine-run.sh PROGRAM.exe [ARGS...] | --setup | --stop" ;;
esac
# Ready: the server runs and set-up has started its services. Asked under a
# shared lock, so never in the middle of another caller's set-up.
ready() {
  [ -f "$WINEPREFIX.lock" ] || return 1
  { flock -s 9 && [ -f "$WINEPREFIX/.ready" ] && server_running; } 9<"$WINEPREFIX.lock"
}
ready || setup
[ -n "$user_display" ] && export DISPLAY="$user_display"
exec wine "$@" </dev/null
