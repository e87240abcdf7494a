# Sourced by the tests that drive the real program on an X display.

# Prints the id of the first visible window whose title matches $1, waiting up
# to $2 seconds (30 when not given).
wait_window() {
    local deadline=$((SECONDS + ${2:-30})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.2
    done
    return 1
}
