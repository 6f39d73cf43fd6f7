# Sourced by the scripts: a locale that exists for their own tools, and a
# long command run so that the user is never left without a line for more
# than a few seconds.

# When LANG or an LC_* variable names a locale that is not installed, the
# tools the scripts run (perl, iconv, the tests) would each complain or
# fall back to ASCII: the scripts then run in C.UTF-8, which every Debian
# system has, and say so once.
use_existing_locale() {
    _installed=$(locale -a 2>/dev/null | sed 's/\.utf8$/.UTF-8/')
    for _variable in LC_ALL LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LC_TIME LC_MONETARY LANG; do
        eval "_wanted=\${$_variable:-}"
        case $_wanted in "" | C | POSIX | C.UTF-8 | C.utf8) continue ;; esac
        _normal=$(echo "$_wanted" | sed 's/\.utf8$/.UTF-8/; s/\.utf-8$/.UTF-8/')
        if ! echo "$_installed" | grep -qx -e "$_wanted" -e "$_normal"; then
            echo "the locale $_wanted ($_variable) is not installed here: the scripts use C.UTF-8 instead" >&2
            unset LANG LANGUAGE LC_CTYPE LC_MESSAGES LC_COLLATE LC_NUMERIC LC_TIME LC_MONETARY
            export LC_ALL=C.UTF-8
            return 0
        fi
    done
}

# run_watched LOG SHOW SUMMARY COMMAND...
#   runs COMMAND with its standard output and error in LOG; SHOW is "all"
#   (every line of it is shown as it comes) or "none" (only LOG keeps it).
#   After 8 s without a new line, and every 8 s while none comes, a line
#   says that it is still under way and what it is at: SUMMARY LOG gives
#   that text. The status is the command's.
run_watched() {
    _log=$1 _show=$2 _summary=$3
    shift 3
    : >"$_log"
    "$@" >>"$_log" 2>&1 &
    _pid=$!
    if [ "$_show" = all ]; then
        tail -n +1 -f --pid="$_pid" "$_log" &
        _tail=$!
    fi
    # Times are the clock's: on a busy machine a second's sleep takes longer.
    _size=0 _start=$(date +%s)
    _shown=$_start
    while kill -0 "$_pid" 2>/dev/null; do
        sleep 1
        _now=$(date +%s)
        # What the user sees: with SHOW none, nothing but these lines.
        _grown=$(wc -c <"$_log")
        if [ "$_show" = all ] && [ "$_grown" -ne "$_size" ]; then
            _size=$_grown _shown=$_now
        fi
        if [ $((_now - _shown)) -ge 8 ]; then
            echo "   ... still under way ($((_now - _start)) s): $("$_summary" "$_log")"
            _shown=$_now
        fi
    done
    _status=0
    wait "$_pid" || _status=$?
    [ -z "${_tail:-}" ] || wait "$_tail" 2>/dev/null || true
    _tail=""
    return "$_status"
}

# Summaries for run_watched.
# The build's last progress line (ninja's "[57/197] ..." or make's "[ 40%] ...").
build_summary() {
    line=$(grep '^\[' "$1" | tail -n 1 | cut -c 1-100)
    echo "${line:-configuring}"
}
# The last line of the log, such as apt's "Unpacking ...".
last_line_summary() {
    line=$(grep -v '^ *$' "$1" | tail -n 1 | cut -c 1-100)
    echo "${line:-starting}"
}
# The tests ctest has started and not yet finished ("Start  12: NAME" and
# "12/240 Test  #12: NAME ...").
running_tests_summary() {
    awk '/^ *Start +[0-9]+: / { n = $2; sub(/:$/, "", n); name = $3; running[n] = name }
         / Test +#[0-9]+: / { n = $0; sub(/.* Test +#/, "", n); sub(/:.*/, "", n); delete running[n] }
         END { count = 0; for (n in running) { names = names (count++ ? ", " : "") running[n] }
               print count ? "running " names : "finishing" }' "$1" | cut -c 1-200
}
