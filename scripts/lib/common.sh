# shellcheck shell=bash
# Helpers shared by the setup and test scripts. Source this file from bash;
# every function is idempotent, prints short progress lines on stderr, and
# works under `set -euo pipefail`. Long tool output goes to deps/logs/ or
# build/logs/ and is shown only when a step fails.

PELLUMO_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$PELLUMO_LIB_DIR/../.." && pwd)

PELLUMO_TOOLCHAIN=$REPO/cmake/toolchain-mingw-i686.cmake
PELLUMO_DEPS_DIR=$REPO/deps
PELLUMO_PREFIX=$PELLUMO_DEPS_DIR/prefix
PELLUMO_BUILD_ROOT=$REPO/build
# Overridable, so that parallel work can use prefixes of its own.
PELLUMO_WINEPREFIX=${PELLUMO_WINEPREFIX:-$PELLUMO_BUILD_ROOT/wineprefix}

# jsoncpp comes from the distribution's source package. Any Debian revision of
# the pinned upstream version will do (bookworm has 1.9.5-4): the digest is the
# upstream tarball's, so a changed archive cannot slip in under the same name.
PELLUMO_JSONCPP_SRCPKG=libjsoncpp
PELLUMO_JSONCPP_VERSION=1.9.5
PELLUMO_JSONCPP_ORIG=${PELLUMO_JSONCPP_SRCPKG}_${PELLUMO_JSONCPP_VERSION}.orig.tar.gz
PELLUMO_JSONCPP_SHA256=f409856e5920c18d0c2fb85276e24ee607d2a09b5e7d5f0a371368903c275da2

# Wine's own conformance test of the serial API (dlls/kernel32/tests/comm.c)
# runs in the suite against the far end: from Debian's wine source package of
# the installed release, checked against the upstream tarball's digest.
PELLUMO_WINE_SRCPKG=wine
PELLUMO_WINE_UPSTREAM=8.0~repack
PELLUMO_WINE_ORIG=${PELLUMO_WINE_SRCPKG}_${PELLUMO_WINE_UPSTREAM}.orig.tar.xz
PELLUMO_WINE_SHA256=537c6889647a528ee9092b109e65b0fde288ba55d535044907cf168ca6f6e745
# What the test needs of the tarball, below its top folder.
PELLUMO_WINE_TEST_FILES=(dlls/kernel32/tests/comm.c include/wine/test.h include/wine/debug.h)

# GoogleTest is built from the sources the googletest package installs.
PELLUMO_GTEST_SRC=/usr/src/googletest

PELLUMO_APT_PACKAGES=(
    ca-certificates file xz-utils dpkg-dev cmake ninja-build
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix mingw-w64-i686-dev
    wine wine32:i386 wine64 googletest python3 gcc-multilib
    pandoc xvfb x11-utils imagemagick xdotool git
    chromium poppler-utils
)

# Bump when the way deps are configured changes, so stamps go stale.
PELLUMO_DEPS_RECIPE=2

pellumo_log() {
    printf '[pellumo] %s\n' "$*" >&2
}

pellumo_die() {
    printf '[pellumo] error: %s\n' "$*" >&2
    return 1
}

# Runs a command with its output appended to LOG; on failure shows the tail.
pellumo_run_logged() {
    local log=$1
    shift
    mkdir -p "$(dirname "$log")"
    if ! "$@" >>"$log" 2>&1; then
        printf '[pellumo] failed: %s (last lines of %s)\n' "$*" "$log" >&2
        tail -n 30 "$log" >&2
        return 1
    fi
}

pellumo_as_root() {
    if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

# --- packages ---------------------------------------------------------------

pellumo_install_packages() {
    local p log=$PELLUMO_DEPS_DIR/logs/apt-install.log
    local -a missing=()

    # wine32 is an i386 package.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        pellumo_log "packages: enabling the i386 architecture"
        pellumo_as_root dpkg --add-architecture i386 || return 1
    fi
    for p in "${PELLUMO_APT_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$'; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]} == 0)); then
        pellumo_log "packages: all present"
        return 0
    fi
    pellumo_log "packages: installing ${missing[*]}"
    pellumo_run_logged "$log" pellumo_as_root apt-get update || return 1
    pellumo_run_logged "$log" pellumo_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y "${missing[@]}" || return 1
}

# --- apt: source packages through the machine's own archive configuration ---

# Prints deb822 stanzas with Types: deb-src for every enabled binary archive
# entry of this machine's apt configuration (deb822 *.sources and one-line
# *.list / sources.list), keeping URIs, suites, components and Signed-By.
pellumo_derive_deb_src() {
    local etc=/etc/apt f
    local -a d822=() oneline=()

    if [[ -f $etc/sources.list ]]; then oneline+=("$etc/sources.list"); fi
    for f in "$etc"/sources.list.d/*.list; do
        if [[ -f $f ]]; then oneline+=("$f"); fi
    done
    for f in "$etc"/sources.list.d/*.sources; do
        if [[ -f $f ]]; then d822+=("$f"); fi
    done

    # One file at a time so a stanza never runs across files. Signed-By may
    # hold an inline key on continuation lines: those are kept verbatim.
    for f in "${d822[@]}"; do
        awk '
            function flush() {
                if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no" && uris != "") {
                    print "Types: deb-src"
                    print "URIs: " uris
                    print "Suites: " suites
                    if (comps != "") print "Components: " comps
                    if (signed != "") print signed
                    print ""
                }
                types = uris = suites = comps = signed = enabled = key = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { if (key == "signed-by") signed = signed "\n" $0; next }
            {
                i = index($0, ":"); if (i == 0) next
                key = tolower(substr($0, 1, i - 1)); val = substr($0, i + 1)
                gsub(/^[ \t]+|[ \t]+$/, "", val)
                if (key == "types") types = val
                else if (key == "uris") uris = val
                else if (key == "suites") suites = val
                else if (key == "components") comps = val
                else if (key == "enabled") enabled = val
                else if (key == "signed-by") signed = "Signed-By: " val
            }
            END { flush() }
        ' "$f"
    done

    # deb [opt=val ...] URI SUITE [COMPONENT ...]
    if ((${#oneline[@]})); then
        awk '
            /^[ \t]*(#|$)/ || $1 != "deb" { next }
            {
                signed = ""; c = 0; delete w
                line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
                if (substr(line, 1, 1) == "[") {
                    opts = substr(line, 2, index(line, "]") - 2)
                    line = substr(line, index(line, "]") + 1)
                    m = split(opts, o, /[ \t]+/)
                    for (j = 1; j <= m; j++)
                        if (tolower(o[j]) ~ /^signed-by=/) signed = substr(o[j], 11)
                }
                k = split(line, f, /[ \t]+/)
                for (j = 1; j <= k; j++) if (f[j] != "") w[++c] = f[j]
                if (c < 2) next
                comps = ""
                for (j = 3; j <= c; j++) comps = comps (comps == "" ? "" : " ") w[j]
                print "Types: deb-src"
                print "URIs: " w[1]
                print "Suites: " w[2]
                if (comps != "") print "Components: " comps
                if (signed != "") print "Signed-By: " signed
                print ""
            }
        ' "${oneline[@]}"
    fi
}

# Options that point apt at a private source list, index and cache under
# deps/apt, so the machine's own apt state is neither used for sources nor
# changed.
pellumo_apt_private_opts() {
    local d=$PELLUMO_DEPS_DIR/apt
    printf '%s\n' \
        -o "Dir::Etc::SourceList=$d/etc/sources.list" \
        -o "Dir::Etc::SourceParts=$d/etc/sources.list.d" \
        -o "Dir::State::Lists=$d/lists" \
        -o "Dir::Cache=$d/cache"
}

pellumo_apt_private() {
    local tool=$1
    shift
    local -a opts
    mapfile -t opts < <(pellumo_apt_private_opts)
    "$tool" "${opts[@]}" "$@"
}

pellumo_apt_private_update() {
    local d=$PELLUMO_DEPS_DIR/apt log=$PELLUMO_DEPS_DIR/logs/apt-source.log
    mkdir -p "$d/etc/sources.list.d" "$d/lists/partial" "$d/cache/archives/partial"
    : >"$d/etc/sources.list"
    pellumo_derive_deb_src >"$d/etc/sources.list.d/deb-src.sources"
    if [[ ! -s $d/etc/sources.list.d/deb-src.sources ]]; then
        pellumo_die "no binary archive entries found in the apt configuration"
        return 1
    fi
    pellumo_log "apt: updating private source index"
    pellumo_run_logged "$log" pellumo_apt_private apt-get update
}

# Puts the pinned jsoncpp upstream tarball into deps/src and prints its path.
pellumo_fetch_jsoncpp() {
    local dl=$PELLUMO_DEPS_DIR/src/$PELLUMO_JSONCPP_SRCPKG log=$PELLUMO_DEPS_DIR/logs/apt-source.log
    local orig=$dl/$PELLUMO_JSONCPP_ORIG ver

    if [[ -f $orig ]] && pellumo_sha256_ok "$orig"; then
        printf '%s\n' "$orig"
        return 0
    fi
    pellumo_apt_private_update || return 1
    ver=$(pellumo_apt_private apt-cache showsrc "$PELLUMO_JSONCPP_SRCPKG" |
        awk -v up="$PELLUMO_JSONCPP_VERSION" '$1 == "Version:" && index($2, up "-") == 1 && !found { print $2; found = 1 }')
    if [[ -z $ver ]]; then
        pellumo_die "no $PELLUMO_JSONCPP_SRCPKG $PELLUMO_JSONCPP_VERSION source in the archive"
        return 1
    fi
    pellumo_log "jsoncpp: downloading source package $PELLUMO_JSONCPP_SRCPKG=$ver"
    rm -rf "$dl"
    mkdir -p "$dl"
    # Let apt's unprivileged download user write here, so it need not fall
    # back to downloading as root.
    if id -u _apt >/dev/null 2>&1; then chown _apt "$dl"; fi
    (cd "$dl" && pellumo_run_logged "$log" pellumo_apt_private apt-get source --download-only \
        "$PELLUMO_JSONCPP_SRCPKG=$ver") || return 1
    if [[ ! -f $orig ]]; then
        pellumo_die "source package has no $PELLUMO_JSONCPP_ORIG"
        return 1
    fi
    if ! pellumo_sha256_ok "$orig"; then
        pellumo_die "$PELLUMO_JSONCPP_ORIG: SHA-256 differs from the pinned value"
        return 1
    fi
    printf '%s\n' "$orig"
}

# pellumo_sha256_ok FILE [DIGEST]: the digest defaults to jsoncpp's.
pellumo_sha256_ok() {
    [[ $(sha256sum "$1" | cut -d' ' -f1) == "${2:-$PELLUMO_JSONCPP_SHA256}" ]]
}

# Puts the pinned upstream tarball of the installed Wine's source package into
# deps/src and prints its path. Only a source package of the release that is
# installed will do: the test is of that release's serial code.
pellumo_fetch_wine_source() {
    local dl=$PELLUMO_DEPS_DIR/src/$PELLUMO_WINE_SRCPKG log=$PELLUMO_DEPS_DIR/logs/apt-source.log
    local orig=$dl/$PELLUMO_WINE_ORIG ver

    ver=$(dpkg-query -W -f='${Version}' wine 2>/dev/null) || {
        pellumo_die "wine is not installed"
        return 1
    }
    if [[ $ver != "$PELLUMO_WINE_UPSTREAM"-* ]]; then
        pellumo_die "installed wine $ver is not the pinned release $PELLUMO_WINE_UPSTREAM"
        return 1
    fi
    if [[ -f $orig ]] && pellumo_sha256_ok "$orig" "$PELLUMO_WINE_SHA256"; then
        printf '%s\n' "$orig"
        return 0
    fi
    pellumo_apt_private_update || return 1
    pellumo_log "wine: downloading source package $PELLUMO_WINE_SRCPKG=$ver (about 80 MB)"
    rm -rf "$dl"
    mkdir -p "$dl"
    if id -u _apt >/dev/null 2>&1; then chown _apt "$dl"; fi
    (cd "$dl" && pellumo_run_logged "$log" pellumo_apt_private apt-get source --download-only \
        "$PELLUMO_WINE_SRCPKG=$ver") || return 1
    if [[ ! -f $orig ]]; then
        pellumo_die "source package has no $PELLUMO_WINE_ORIG"
        return 1
    fi
    if ! pellumo_sha256_ok "$orig" "$PELLUMO_WINE_SHA256"; then
        pellumo_die "$PELLUMO_WINE_ORIG: SHA-256 differs from the pinned value"
        return 1
    fi
    # The Debian part (about 60 MB) is not used.
    rm -f "$dl"/*.debian.tar.*
    printf '%s\n' "$orig"
}

# Wine's serial conformance test, as its source files, into the deps prefix
# (share/wine-tests), where the build finds them.
pellumo_extract_wine_tests() {
    local what=("wine=$PELLUMO_WINE_UPSTREAM" "sha256=$PELLUMO_WINE_SHA256" "${PELLUMO_WINE_TEST_FILES[@]}")
    local orig dest=$PELLUMO_PREFIX/share/wine-tests f
    local -a members=()

    if pellumo_dep_is_current wine-tests "${what[@]}"; then
        pellumo_log "wine conformance test: up to date"
        return 0
    fi
    orig=$(pellumo_fetch_wine_source) || return 1
    for f in "${PELLUMO_WINE_TEST_FILES[@]}"; do members+=("*/$f"); done
    rm -rf "$dest"
    mkdir -p "$dest"
    tar -xJf "$orig" -C "$dest" --wildcards --strip-components=1 "${members[@]}" || return 1
    pellumo_dep_mark_current wine-tests "${what[@]}"
}

# --- target dependencies ----------------------------------------------------

# What a dep's stamp records: anything that, when changed, must rebuild it.
pellumo_dep_stamp_text() {
    printf '%s\n' "$@" "recipe=$PELLUMO_DEPS_RECIPE" \
        "toolchain=$(sha256sum "$PELLUMO_TOOLCHAIN" | cut -d' ' -f1)" \
        "compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-i686-posix 2>/dev/null || echo none)"
}

pellumo_dep_is_current() {
    local stamp=$PELLUMO_DEPS_DIR/stamps/$1
    shift
    [[ -f $stamp && $(cat "$stamp") == "$(pellumo_dep_stamp_text "$@")" ]]
}

pellumo_dep_mark_current() {
    local stamp=$PELLUMO_DEPS_DIR/stamps/$1
    shift
    mkdir -p "$(dirname "$stamp")"
    pellumo_dep_stamp_text "$@" >"$stamp"
}

# Configures, builds and installs one CMake project into the deps prefix.
# A previous install of the same dep is removed first so no stale file stays.
pellumo_dep_cmake() {
    local name=$1 src=$2
    shift 2
    local bld=$PELLUMO_DEPS_DIR/build/$name log=$PELLUMO_DEPS_DIR/logs/$name.log
    # No checkout path in what the deps put into our binaries.
    local prefix_map="-ffile-prefix-map=$REPO/=./"

    if [[ -f $bld/install_manifest.txt ]]; then
        xargs -d '\n' rm -f <"$bld/install_manifest.txt"
    fi
    rm -rf "$bld"
    : >"$log"
    pellumo_run_logged "$log" cmake -S "$src" -B "$bld" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$PELLUMO_TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" \
        -DCMAKE_INSTALL_PREFIX="$PELLUMO_PREFIX" \
        -DBUILD_SHARED_LIBS=OFF \
        "$@" || return 1
    pellumo_run_logged "$log" cmake --build "$bld" || return 1
    pellumo_run_logged "$log" cmake --install "$bld" || return 1
}

pellumo_build_jsoncpp() {
    local what=("jsoncpp=$PELLUMO_JSONCPP_VERSION" "sha256=$PELLUMO_JSONCPP_SHA256")
    local orig src=$PELLUMO_DEPS_DIR/src/jsoncpp-$PELLUMO_JSONCPP_VERSION

    if pellumo_dep_is_current jsoncpp "${what[@]}"; then
        pellumo_log "jsoncpp $PELLUMO_JSONCPP_VERSION: up to date"
        return 0
    fi
    orig=$(pellumo_fetch_jsoncpp) || return 1
    rm -rf "$src"
    mkdir -p "$src"
    tar -xzf "$orig" -C "$src" --strip-components=1 || return 1
    pellumo_log "jsoncpp $PELLUMO_JSONCPP_VERSION: building (static, Release)"
    pellumo_dep_cmake jsoncpp "$src" \
        -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
        -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
        -DJSONCPP_WITH_CMAKE_PACKAGE=ON || return 1
    if [[ ! -f $PELLUMO_PREFIX/lib/cmake/jsoncpp/jsoncppConfig.cmake ]]; then
        pellumo_die "jsoncpp: no CMake package file was installed"
        return 1
    fi
    pellumo_dep_mark_current jsoncpp "${what[@]}"
}

pellumo_build_googletest() {
    local ver what
    ver=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null) || {
        pellumo_die "googletest package is not installed"
        return 1
    }
    what=("googletest=$ver")

    if pellumo_dep_is_current googletest "${what[@]}"; then
        pellumo_log "googletest $ver: up to date"
        return 0
    fi
    pellumo_log "googletest $ver: building (gtest + gmock, static, Release)"
    pellumo_dep_cmake googletest "$PELLUMO_GTEST_SRC" \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF || return 1
    if [[ ! -f $PELLUMO_PREFIX/lib/cmake/GTest/GTestConfig.cmake ]]; then
        pellumo_die "googletest: no CMake package file was installed"
        return 1
    fi
    pellumo_dep_mark_current googletest "${what[@]}"
}

pellumo_build_deps() {
    mkdir -p "$PELLUMO_PREFIX"
    pellumo_build_jsoncpp || return 1
    pellumo_build_googletest || return 1
    pellumo_extract_wine_tests || return 1
}

# --- Wine -------------------------------------------------------------------
#
# No COM name may lead to a real serial device. Wine 8's mount manager
# (mountmgr.sys, a service started with every new wineserver) maps COM names
# to devices: first the names set in HKLM\Software\Wine\Ports, then every
# /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* that exists, to the lowest free of
# COM1..COM256, as $WINEPREFIX/dosdevices/comN symlinks. The registry can
# therefore only push a real device to another name (all of COM1..COM255 set
# still leaves it COM256), and deleted symlinks come back with the next server.
# So the mount manager is kept from running in our prefix at all: the override
# below stops it from loading (this covers even the first boot), and its
# service is set to disabled (Start=4) so the prefix stays safe when entered
# without our environment. Without it Wine still resolves \\.\COMn through
# dosdevices/comN at each open, so a test maps a name to a pseudo-terminal it
# made with pellumo_wine_map_port (immediately, no server restart), and an
# unmapped name fails to open with ERROR_FILE_NOT_FOUND. Registry entries
# under Wine\Ports have no effect in this prefix. Nothing here opens a device:
# the checks only read symlinks and the registry file.

# mscoree/mshtml off: no Mono or Gecko install prompts; winemenubuilder off:
# the prefix writes no menu entries into $HOME.
PELLUMO_WINE_DLLOVERRIDES="mscoree,mshtml=;mountmgr.sys=d;winemenubuilder.exe=d"
PELLUMO_WINE_RECIPE="mountmgr-disabled-2"

# Exports the environment every Wine call of this project uses.
pellumo_wine_env() {
    export WINEPREFIX=$PELLUMO_WINEPREFIX
    export WINEARCH=win32
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES=$PELLUMO_WINE_DLLOVERRIDES
    # Wine takes its ANSI code page from the locale: this one gives 1252, as
    # on most Western Windows machines, which the folder tests rely on.
    export LC_ALL=C.UTF-8
    unset WAYLAND_DISPLAY
    # Windows only on a display that was asked for (the panel's scripts).
    if [[ -n ${PELLUMO_DISPLAY:-} ]]; then export DISPLAY=$PELLUMO_DISPLAY; else unset DISPLAY; fi
}

# Prints the mount manager's service Start value from the registry file.
pellumo_wine_mountmgr_start() {
    awk '
        /^\[/ { inkey = ($0 ~ /^\[System\\\\CurrentControlSet\\\\Services\\\\MountMgr\]/) }
        inkey && /^"Start"=dword:/ { sub(/^"Start"=dword:/, ""); print; inkey = 0 }
    ' "$PELLUMO_WINEPREFIX/system.reg"
}

# Removes any DOS device link of the prefix that leads to a character device
# other than a pseudo-terminal or /dev/null. Reads links only, opens nothing.
pellumo_wine_drop_real_ports() {
    local link target
    for link in "$PELLUMO_WINEPREFIX"/dosdevices/*; do
        [[ -L $link ]] || continue
        case ${link##*/} in com[0-9]* | lpt[0-9]* | aux | prn) ;; *) continue ;; esac
        target=$(readlink -f "$link") || target=
        if [[ -c $target && $target != /dev/pts/* && $target != /dev/null ]]; then
            pellumo_log "wine: removing ${link##*/} -> $target (real device)"
            rm -f "$link"
        fi
    done
}

# Maps a COM name (e.g. COM7) of the prefix to a pseudo-terminal, /dev/null
# or a plain file (a name that opens but is no device).
pellumo_wine_map_port() {
    local name=${1,,} target=$2
    if [[ ! $name =~ ^com[1-9][0-9]*$ ]]; then
        pellumo_die "not a COM name: $1"
        return 1
    fi
    if [[ $target != /dev/pts/* && $target != /dev/null ]] && [[ ! -f $target || -L $target ]]; then
        pellumo_die "refusing to map $1 to $target: only pseudo-terminals, /dev/null or plain files"
        return 1
    fi
    ln -sfn "$target" "$PELLUMO_WINEPREFIX/dosdevices/$name"
}

pellumo_wine_unmap_port() {
    rm -f "$PELLUMO_WINEPREFIX/dosdevices/${1,,}"
}

pellumo_wine_prefix() {
    local stamp=$PELLUMO_WINEPREFIX/.pellumo-prefix log=$PELLUMO_BUILD_ROOT/logs/wine.log
    local want
    pellumo_wine_env
    want="$(wine --version) $PELLUMO_WINE_RECIPE"

    if [[ -f $stamp && $(cat "$stamp") == "$want" && -f $PELLUMO_WINEPREFIX/system.reg &&
        $(pellumo_wine_mountmgr_start) == 00000004 ]]; then
        pellumo_wine_drop_real_ports
        pellumo_log "wine: prefix ready ($PELLUMO_WINEPREFIX)"
        return 0
    fi
    mkdir -p "$PELLUMO_BUILD_ROOT/logs"
    if [[ ! -f $PELLUMO_WINEPREFIX/system.reg ]]; then
        pellumo_log "wine: creating 32-bit prefix (takes a few seconds)"
        pellumo_run_logged "$log" wineboot -i </dev/null || return 1
        wineserver -w
    fi
    if [[ $(pellumo_wine_mountmgr_start) != 00000004 ]]; then
        pellumo_log "wine: disabling the mount manager service"
        pellumo_run_logged "$log" wine reg add \
            'HKLM\System\CurrentControlSet\Services\MountMgr' \
            /v Start /t REG_DWORD /d 4 /f </dev/null || return 1
        wineserver -w
        if [[ $(pellumo_wine_mountmgr_start) != 00000004 ]]; then
            pellumo_die "wine: mount manager service is still enabled"
            return 1
        fi
    fi
    pellumo_wine_drop_real_ports
    printf '%s\n' "$want" >"$stamp"
    pellumo_log "wine: prefix ready ($PELLUMO_WINEPREFIX)"
}

# Starts a persistent wineserver for the prefix and boots it once, so test
# processes start fast. All streams are redirected: a server holding a pipe
# that CTest reads makes CTest wait forever.
pellumo_wine_start() {
    pellumo_wine_prefix || return 1
    wineserver -p </dev/null >/dev/null 2>&1 || true
    if ! wine cmd /c exit </dev/null >/dev/null 2>&1; then
        pellumo_die "wine: prefix does not run programs"
        return 1
    fi
    pellumo_wine_drop_real_ports
    pellumo_log "wine: server running"
}

# Stops the wineserver of this prefix only.
pellumo_wine_stop() {
    pellumo_wine_env
    wineserver -k </dev/null >/dev/null 2>&1 || true
}

# --- project build ----------------------------------------------------------

# pellumo_configure_build BUILD_TYPE [extra cmake configure args...]
# Configures the repository into build/<build type, lower case> (or
# $PELLUMO_BUILD_DIR) and builds it.
# Leaves the project's Wine environment exported in the calling shell.
pellumo_configure_build() {
    local type=${1:?build type, e.g. Debug or Release}
    shift
    local bld=${PELLUMO_BUILD_DIR:-$PELLUMO_BUILD_ROOT/${type,,}}

    if [[ ! -f $PELLUMO_DEPS_DIR/stamps/jsoncpp || ! -f $PELLUMO_DEPS_DIR/stamps/googletest ]]; then
        pellumo_die "target deps are missing; run scripts/setup first"
        return 1
    fi
    # The build may run target programs (test discovery): only in our prefix.
    pellumo_wine_prefix || return 1
    pellumo_log "build: configuring $type in ${bld#"$REPO"/}"
    cmake -S "$REPO" -B "$bld" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$PELLUMO_TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_PREFIX_PATH="$PELLUMO_PREFIX" \
        "$@" || return 1
    pellumo_log "build: building $type"
    cmake --build "$bld" || return 1
}
