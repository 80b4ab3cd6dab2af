# Shared by tools/run.sh and tools/test.sh: configure and build one build folder.
# Usage: build_tree <folder> [cmake options...] [--target name...]   (every target without --target)

jobs=${ORVEX_JOBS:-$(nproc)}

build_tree()
{
    local dir=$1 options=() targets=()
    shift
    while [ $# -gt 0 ]; do
        if [ "$1" = --target ]; then
            targets+=(--target "$2")
            shift 2
        else
            options+=("$1")
            shift
        fi
    done
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >"$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
}

# Starts Xvfb on a free display unless DISPLAY already names a working one; stops it on exit.
start_x_server()
{
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        return 0
    fi
    local n
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] && continue
        Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        if kill -0 "$xvfb_pid" 2>/dev/null; then
            export DISPLAY=":$n"
            trap 'kill "$xvfb_pid" 2>/dev/null' EXIT
            return 0
        fi
    done
    echo "could not start Xvfb" >&2
    return 1
}
