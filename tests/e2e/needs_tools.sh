# Sourced by the shell tests: needs_tools TOOL... ends the test as skipped
# (status 77, CTest's SKIP_RETURN_CODE here) with a one-line reason when a
# tool is not installed.
needs_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is missing (scripts/deps names its package)"
            exit 77
        fi
    done
}
