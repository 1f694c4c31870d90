#!/usr/bin/env bash
# Installs the build dependencies that are missing: Debian packages, the
# libraries as i386 packages because the interpreter is a 32-bit program.
# Sourced by ./umbrix and ./run-tests.

UM_PACKAGES_NATIVE=(g++ g++-multilib cmake ninja-build)
# The core needs Pth (threads) and the tests GoogleTest; each built-in
# module names its own packages in Modules/modules.list.
UM_PACKAGES_I386=(libpth-dev libgtest-dev)
# Only the test suite needs these: peers the tests compare against.
UM_PACKAGES_TEST=(
    zip unzip
    bc
    tmux
    sharutils xxd
    sox imagemagick
    locales
    tzdata
    netbase
    bzip2
    gdbmtool:i386
    perl
)

# The packages column of the module manifest: the fourth field of every
# line that has one, split at commas.
um_module_packages() {
    awk '!/^[ \t]*(#|$)/ && NF >= 4 && $4 != "-" { n = split($4, p, ","); for (i = 1; i <= n; i++) print p[i] }' \
        "$UM_ROOT/Modules/modules.list" | sort -u
}

um_missing_packages() {
    local want=("$@") missing=() p
    for p in "${want[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    printf '%s\n' "${missing[@]}"
}

um_ensure_deps() {
    local with_tests=$1
    command -v dpkg-query >/dev/null 2>&1 || return 0   # not Debian: trust the user
    local want=("${UM_PACKAGES_NATIVE[@]}")
    local p
    for p in "${UM_PACKAGES_I386[@]}" $(um_module_packages); do want+=("$p:i386"); done
    [ "$with_tests" = 1 ] && want+=("${UM_PACKAGES_TEST[@]}")
    local missing
    missing=$(um_missing_packages "${want[@]}")
    [ -z "$missing" ] && return 0

    local sudo=""
    if [ "$(id -u)" != 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo="sudo -n"
        else
            echo "umbrix: missing packages; install them with:" >&2
            echo "  dpkg --add-architecture i386 && apt-get update && apt-get install" $missing >&2
            return 1
        fi
    fi
    echo "umbrix: installing" $missing >&2
    # One install at a time: several checkouts may set up at once.
    (
        flock 9
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            $sudo dpkg --add-architecture i386 || exit 1
        fi
        $sudo apt-get update -qq >&2 || exit 1
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >&2 || exit 1
    ) 9>/tmp/umbrix-apt.lock || return 1
}

# Configures (once) and builds the given targets in a build directory.
# Build output goes to a log that is shown only when the build fails.
um_build() {
    local dir=$1; shift
    local cmake_args=("${UM_CMAKE_ARGS[@]}")
    local log="$dir/build.log"
    mkdir -p "$dir"
    if [ ! -f "$dir/build.ninja" ]; then
        if ! cmake -S "$UM_ROOT" -B "$dir" -G Ninja "${cmake_args[@]}" >"$log" 2>&1; then
            cat "$log" >&2
            return 1
        fi
    fi
    # No new compile while the load is above the core count: checkouts
    # that build at the same time then share the machine instead of
    # running out of memory.
    if ! ninja -C "$dir" -l "$(nproc 2>/dev/null || echo 4)" "$@" >"$log" 2>&1; then
        cat "$log" >&2
        return 1
    fi
}
