# shellcheck shell=bash
# Pseudo-terminals as serial ports of the project's Wine prefix, for the
# far-end library. Source after common.sh. Nothing here maps a real device:
# pellumo_wine_map_port refuses anything but a pseudo-terminal.

# pellumo_pty_open WORKDIR: makes a pseudo-terminal and sets PELLUMO_PTY (its
# slave path). The terminal lives as long as its master side: python holds
# it until its input, a fifo in WORKDIR, closes. Its own slave descriptor is
# closed at once, so any holder seen later is the plug-in's.
pellumo_pty_open() {
    local work=$1
    mkfifo "$work/pty.in"
    python3 -c '
import os, sys
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
sys.stdin.read()
' <"$work/pty.in" >"$work/pty.name" &
    PELLUMO_PTY_PID=$!
    exec {PELLUMO_PTY_FD}>"$work/pty.in"
    for _ in $(seq 1200); do
        if [[ -s $work/pty.name ]]; then break; fi
        sleep 0.05
    done
    PELLUMO_PTY=$(head -n 1 "$work/pty.name")
    [[ $PELLUMO_PTY == /dev/pts/* ]] || pellumo_die "no pseudo-terminal: '$PELLUMO_PTY'"
}

pellumo_pty_close() {
    if [[ -n ${PELLUMO_PTY_FD:-} ]]; then exec {PELLUMO_PTY_FD}>&-; fi
    if [[ -n ${PELLUMO_PTY_PID:-} ]]; then wait "$PELLUMO_PTY_PID" || true; fi
    PELLUMO_PTY_FD= PELLUMO_PTY_PID=
}

# pellumo_pty_map [COMn]: maps COMn, or a COM name nobody in this prefix uses,
# to PELLUMO_PTY and sets PELLUMO_PTY_COM. The lock keeps parallel users of
# the same prefix from choosing the same name. A run that was killed outright
# leaves its name mapped to a terminal that is gone, or whose number the new
# one has taken: such a name is free again.
pellumo_pty_map() {
    local want=${1:-} n link lock
    PELLUMO_PTY_COM=
    exec {lock}>"$PELLUMO_WINEPREFIX/.pellumo-ports.lock"
    flock "$lock"
    for n in $(seq 200 255); do
        link=$PELLUMO_WINEPREFIX/dosdevices/com$n
        if [[ -L $link ]] && { [[ ! -e $link ]] || [[ $(readlink "$link") == "$PELLUMO_PTY" ]]; }; then
            rm -f "$link"
        fi
    done
    if [[ -n $want ]]; then
        link=$PELLUMO_WINEPREFIX/dosdevices/${want,,}
        if [[ -L $link && -e $link && $(readlink "$link") != "$PELLUMO_PTY" ]]; then
            exec {lock}>&-
            pellumo_die "$want is in use in the prefix ($(readlink "$link"))"
            return 1
        fi
        PELLUMO_PTY_COM=${want^^}
    else
        for n in $(seq 200 255); do
            link=$PELLUMO_WINEPREFIX/dosdevices/com$n
            if [[ ! -e $link && ! -L $link ]]; then
                PELLUMO_PTY_COM=COM$n
                break
            fi
        done
    fi
    if [[ -z $PELLUMO_PTY_COM ]]; then
        exec {lock}>&-
        pellumo_die "no free COM name in the prefix"
        return 1
    fi
    pellumo_wine_map_port "$PELLUMO_PTY_COM" "$PELLUMO_PTY"
    exec {lock}>&-
}

pellumo_pty_unmap() {
    if [[ -n ${PELLUMO_PTY_COM:-} ]]; then pellumo_wine_unmap_port "$PELLUMO_PTY_COM"; fi
    PELLUMO_PTY_COM=
}

# The LD_PRELOAD value for the far-end library built into FOLDER: the loader
# expands $LIB itself, to the 32-bit library for Wine's processes and to an
# empty 64-bit one for the rest.
pellumo_farend_preload() {
    printf '%s/$LIB/libpellumo-farend.so' "$1"
}
