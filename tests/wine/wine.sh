#!/bin/sh
# wine.sh PREFIX boot|down|run PROGRAM ARGUMENTS...: the Wine suite's prefix.
#   boot  makes PREFIX anew, a 32-bit prefix, within a time limit; the
#         CloseHandle calls of a process are traced when WINEDEBUG asks
#         for +relay
#   run   runs the Windows program in PREFIX, headless, within a time limit
#   down  stops PREFIX's Wine server
# Exits 77 (skipped) with a message when Wine is not installed.
set -u
prefix=$1
what=$2
shift 2
if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    echo "wine is not installed: the Wine suite is skipped"
    exit 77
fi
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}"
# No prompts for the .NET and HTML engines, no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
case "$what" in
boot)
    wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
    mkdir -p "$prefix"
    timeout 300 wineboot -i || { echo "wineboot failed or took longer than 300 s"; exit 1; }
    timeout 120 wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
        /d 'kernel32.CloseHandle;kernelbase.CloseHandle' /f >/dev/null ||
        { echo "cannot set the relay trace up"; exit 1; }
    timeout 60 wineserver -w
    test -f "$prefix/system.reg" && echo "prefix $prefix ready"
    ;;
run)
    exec timeout 180 wine "$@"
    ;;
down)
    wineserver -k >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "wine.sh: boot, run or down" >&2
    exit 2
    ;;
esac
