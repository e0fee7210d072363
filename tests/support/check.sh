# Sourced by the shell tests: check WHAT COMMAND... counts a passed or failed check, and
# checks_done NAME prints the tally and fails when any check failed.
passed=0 failed=0

check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}

checks_done() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
