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

# The prefix's port lock, taken by whoever chooses and links a COM name, so
# that parallel users of the same prefix never take the same name. A name
# chosen outside it could be linked by another test meanwhile, and this
# one's unmap would then take that test's port away under it.
pellumo_ports_lock() {
    exec {PELLUMO_PORTS_LOCK}>"$PELLUMO_WINEPREFIX/.pellumo-ports.lock"
    flock "$PELLUMO_PORTS_LOCK"
}

pellumo_ports_unlock() {
    exec {PELLUMO_PORTS_LOCK}>&-
}

# Under the lock: the first of COM200..COM255 with no link, or nothing.
pellumo_unused_com() {
    local n
    for n in $(seq 200 255); do
        if [[ ! -e $PELLUMO_WINEPREFIX/dosdevices/com$n && ! -L $PELLUMO_WINEPREFIX/dosdevices/com$n ]]; then
            echo "COM$n"
            return
        fi
    done
}

# pellumo_com_map_free TARGET: links a COM name nobody in this prefix uses to
# TARGET (a pseudo-terminal, /dev/null or a plain file) and sets
# PELLUMO_FREE_COM.
pellumo_com_map_free() {
    local target=$1
    pellumo_ports_lock
    PELLUMO_FREE_COM=$(pellumo_unused_com)
    if [[ -z $PELLUMO_FREE_COM ]]; then
        pellumo_ports_unlock
        pellumo_die "no free COM name in the prefix"
        return 1
    fi
    pellumo_wine_map_port "$PELLUMO_FREE_COM" "$target"
    pellumo_ports_unlock
}

# pellumo_pty_map [COMn]: maps COMn, or a COM name nobody in this prefix uses,
# to PELLUMO_PTY and sets PELLUMO_PTY_COM. A run that was killed outright
# leaves its name mapped to a terminal that is gone, or whose number the new
# one has taken: such a name is free again.
pellumo_pty_map() {
    local want=${1:-} n link
    PELLUMO_PTY_COM=
    pellumo_ports_lock
    for n in $(seq 200 255); do
        link=$PELLUMO_WINEPREFIX/dosdevices/com$n
        if [[ -L $link ]] && { [[ ! -e $link ]] || [[ $(readlink "$link") == "$PELLUMO_PTY" ]]; }; then
            rm -f "$link"
        fi
    done
    if [[ -z $want ]]; then
        pellumo_ports_unlock
        pellumo_com_map_free "$PELLUMO_PTY" || return 1
        PELLUMO_PTY_COM=$PELLUMO_FREE_COM
        return 0
    fi
    link=$PELLUMO_WINEPREFIX/dosdevices/${want,,}
    if [[ -L $link && -e $link && $(readlink "$link") != "$PELLUMO_PTY" ]]; then
        pellumo_ports_unlock
        pellumo_die "$want is in use in the prefix ($(readlink "$link"))"
        return 1
    fi
    PELLUMO_PTY_COM=${want^^}
    pellumo_wine_map_port "$PELLUMO_PTY_COM" "$PELLUMO_PTY"
    pellumo_ports_unlock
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
