# shellcheck shell=bash
# A display and a Wine prefix for the panel's window. Source after common.sh,
# with PELLUMO_WINEPREFIX set to a prefix of the caller's own: windows in one
# prefix and desktop are visible to each other's FindWindow.

# pellumo_panel_fonts: Wine's own fonts where its font lookup finds them
# (else "MS Shell Dlg" falls to another face and the caption buttons show
# letters). Best done when the prefix is made: it records the fonts it found.
pellumo_panel_fonts() {
    local fonts=$PELLUMO_WINEPREFIX/drive_c/windows/Fonts
    pellumo_wine_prefix || return 1
    if [[ -f $fonts/tahoma.ttf ]]; then return 0; fi
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/*.ttf "$fonts/"
}

# pellumo_panel_prefix: a prefix for tests and pictures: the fonts, and a
# virtual desktop (windows close at once, focus stays predictable).
pellumo_panel_prefix() {
    local stamp=$PELLUMO_WINEPREFIX/.pellumo-panel
    pellumo_panel_fonts || return 1
    if [[ -f $stamp ]]; then return 0; fi
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1 &&
        wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
            </dev/null >/dev/null 2>&1 || return 1
    wineserver -w
    touch "$stamp"
}

# pellumo_panel_dpi DPI: the prefix's screen resolution (96 is 100%, 144 is
# 150%), for the programs started after it.
pellumo_panel_dpi() {
    local dpi=$1
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        </dev/null >/dev/null 2>&1 || return 1
    wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        </dev/null >/dev/null 2>&1 || return 1
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
}

# pellumo_xvfb_start WORKDIR [SIZE]: an X server on a display number nobody
# uses, its screen SIZE (default 1024x768), exported as PELLUMO_DISPLAY;
# PELLUMO_XVFB_PID is its process.
pellumo_xvfb_start() {
    local work=$1 size=${2:-1024x768}
    Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp 9>"$work/display" \
        </dev/null >/dev/null 2>"$work/xvfb.log" &
    PELLUMO_XVFB_PID=$!
    for _ in $(seq 200); do
        if [[ -s $work/display ]] && DISPLAY=:$(cat "$work/display") xdpyinfo >/dev/null 2>&1; then
            PELLUMO_DISPLAY=:$(cat "$work/display")
            export PELLUMO_DISPLAY
            return 0
        fi
        sleep 0.05
    done
    pellumo_die "Xvfb did not start: $(cat "$work/xvfb.log")"
}

pellumo_xvfb_stop() {
    if [[ -n ${PELLUMO_XVFB_PID:-} ]]; then
        kill "$PELLUMO_XVFB_PID" 2>/dev/null || true
        wait "$PELLUMO_XVFB_PID" 2>/dev/null || true
    fi
    PELLUMO_XVFB_PID=
}
