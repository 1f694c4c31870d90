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
    local n
    n=$(printf '%s\n' $missing | wc -l)
    if [ "$n" = 1 ]; then um_say "installing 1 package:" $missing; else um_say "installing $n packages:" $missing; fi
    # The package manager's output goes to a log, shown in full when a step
    # fails. One install at a time: several checkouts may set up at once.
    local log status
    log=$(mktemp /tmp/umbrix-apt.XXXXXX) || return 1
    (
        flock 9
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            um_say "adding the i386 architecture"
            $sudo dpkg --add-architecture i386 >>"$log" 2>&1 || exit 1
        fi
        um_say "updating the package lists"
        $sudo apt-get update -qq >>"$log" 2>&1 || exit 1
        um_say "unpacking and setting up the packages"
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >>"$log" 2>&1 || exit 1
    ) 9>/tmp/umbrix-apt.lock
    status=$?
    [ $status = 0 ] || cat "$log" >&2
    rm -f "$log"
    return $status
}

# One line of progress, on standard error.
um_say() { echo "umbrix:" "$@" >&2; }

# Configures (once) and builds the given targets in a build directory,
# with a line for each step and the build's progress; the output of CMake
# and Ninja goes to DIR/build.log, shown in full when a step fails. A build
# with nothing to do prints nothing.
um_build() {
    local dir=$1; shift
    local cmake_args=("${UM_CMAKE_ARGS[@]}")
    local log="$dir/build.log" name=${dir#"$UM_ROOT/"}
    mkdir -p "$dir"
    if [ ! -f "$dir/build.ninja" ]; then
        um_say "configuring $name/"
        if ! cmake -S "$UM_ROOT" -B "$dir" -G Ninja "${cmake_args[@]}" >"$log" 2>&1; then
            cat "$log" >&2
            return 1
        fi
    fi
    # No new compile while the load is above the core count: checkouts
    # that build at the same time then share the machine instead of
    # running out of memory.
    local start=$SECONDS status
    ninja -C "$dir" -l "$(nproc 2>/dev/null || echo 4)" "$@" 2>&1 | um_progress "$name" >"$log"
    status=${PIPESTATUS[0]}
    if [ "$status" != 0 ]; then
        cat "$log" >&2
        return 1
    fi
    if grep -v 'Re-checking globbed directories' "$log" | grep -q '^\[[0-9]*/[0-9]*\]'; then
        um_say "built $name/ in $((SECONDS - start)) s"
    fi
}

# Copies Ninja's output (standard input) to standard output and shows its
# progress on standard error: on a terminal one line that counts the
# steps, otherwise a line at each quarter; the profile training, the
# longest step, gets a line of its own.
um_progress() {
    local name=$1 line step=0 total=0 shown=0 quarter tty=0
    [ -t 2 ] && tty=1
    while IFS= read -r line; do
        printf '%s\n' "$line"
        [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*) ]] || continue
        # CMake's check of the source globs runs every time; it is no work.
        [[ ${BASH_REMATCH[3]} == Re-checking\ globbed* ]] && continue
        if [ "$total" = 0 ] && [ $tty = 0 ]; then
            local s=steps
            [ "${BASH_REMATCH[2]}" = 1 ] && s=step
            um_say "building $name/: ${BASH_REMATCH[2]} $s"
        fi
        step=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
        if [[ ${BASH_REMATCH[3]} == Training* ]]; then
            [ $tty = 1 ] && printf '\r\033[K' >&2
            um_say "training the profile-guided build (an instrumented build, then the training programs)"
        fi
        if [ $tty = 1 ]; then
            printf '\rumbrix: building %s/: %d/%d' "$name" "$step" "$total" >&2
        else
            quarter=$((step * 4 / total))
            if [ $quarter -gt $shown ] && [ "$step" != "$total" ]; then
                shown=$quarter
                um_say "building $name/: $step/$total"
            fi
        fi
    done
    [ $tty = 1 ] && [ "$total" != 0 ] && printf '\n' >&2
    return 0
}
