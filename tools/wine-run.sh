#!/usr/bin/env bash
# Runs a Windows console program under Wine, in the project's own prefix.
#
#   tools/wine-run.sh PROGRAM.exe [ARGS...]   run it; exit status is the program's
#   tools/wine-run.sh --setup                 create the prefix and start Wine's server
#
# A persistent wineserver and Wine's background services are started once,
# with their streams on /dev/null, so that they neither hold the caller's
# output pipes open nor have to start again for every program.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install prompts
export LC_ALL=C.UTF-8 LANG=C.UTF-8           # fixed Windows locale: English, full stop decimals
unset DISPLAY

die() { echo "wine-run: $*" >&2; exit 127; }
command -v wine >/dev/null || die "wine is not installed (run ./build.sh or ./test.sh first)"

setup() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init </dev/null >/dev/null 2>&1 || die "could not create the Wine prefix $WINEPREFIX"
    # No display: the null graphics driver spares every start a wait for
    # a desktop that cannot open.
    # A program that crashes must end at once with its exit status, not
    # wait on a debugger that has no one to talk to.
    local aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
    { wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f &&
      wine reg add "$aedebug" /v Debugger /d '' /f &&
      wine reg add "$aedebug" /v Auto /d 1 /f; } </dev/null >/dev/null 2>&1 \
      || die "could not configure the Wine prefix $WINEPREFIX"
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # Start the background services now, detached from every caller's pipes.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  touch "$WINEPREFIX/.ready"
  flock -u 9
}

if [ "${1:-}" = "--setup" ]; then
  setup
  exit 0
fi
[ $# -ge 1 ] || die "usage: wine-run.sh PROGRAM.exe [ARGS...] | --setup"
if [ ! -f "$WINEPREFIX/.ready" ] || ! pgrep -u "$(id -u)" wineserver >/dev/null; then
  setup
fi
exec wine "$@" </dev/null
