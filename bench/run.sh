#!/bin/bash
# Times sorvel and timbel against the I/O floors (the floor that never
# syncs, the durable floor, the journal floor, a folder's one syncfs) and the
# tools users would pick instead, and writes docs/performance.md and
# docs/performance.png.
#
#   bench/run.sh                      # the full run: 2,000,000 records, 1 GiB
#   BENCH_RECORDS=200000 BENCH_DOC_MIB=64 BENCH_PEER_RECORDS=20000 \
#   BENCH_RUNS=3 BENCH_FOLDER_FILES=200 BENCH_TINY_FILES=1000 \
#   BENCH_DOCS=build-bench/short bench/run.sh  # a short one, its report aside
#
# Sizes and runs come from the environment (defaults in brackets):
#   BENCH_RECORDS       records of the large table [2000000] (211 bytes each)
#   BENCH_MEMO_RECORDS  records of the table with a memo file [300000] (about 1 KB of memo each)
#   BENCH_NOMARK_RECORDS  records of the table whose memos have no end mark [64000] (1 KB of memo each)
#   BENCH_PEER_RECORDS  records of the table for ogr2ogr and python3-dbf [200000]
#   BENCH_DOC_MIB       size of the large document in MiB [1024]
#   BENCH_RUNS          timed runs per command [10], after BENCH_WARMUP [2]
#   BENCH_PEER_RUNS     timed runs of the slow peers [3]
#   BENCH_PLOT_RUNS     timed runs per point of the plot [5]
#   BENCH_COLD_RUNS     timed runs from a dropped page cache, and of the large copies [5]
#   BENCH_FOLDER_FILES  files of the folder of office files [1400] (tables, some with memo
#                       files, and documents of 4 KiB to 4 MiB, log-uniform: about 600 KB
#                       each); 0 leaves the folder out
#   BENCH_FOLDER_RUNS   timed runs of each command on that folder [5]
#   BENCH_TINY_FILES    tables of a few hundred bytes in the folder copied whole [10000];
#                       0 leaves them out
#   BENCH_TINY_RUNS     timed runs of each copy of those tables [3], no warm-up
#   BENCH_BUSY_MIBS     MiB/s that the busy machine's writer dirties beside the folder's
#                       runs [64]; 0 leaves the busy machine out
#   BENCH_SEED          seed of the generated data [1]
#   BENCH_BUILD         Release build folder [build-bench]
#   BENCH_DOCS          where the report goes [docs]
#   BENCH_KEEP=1        keep the generated data in BENCH_BUILD/data
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
records=${BENCH_RECORDS:-2000000}
memo_records=${BENCH_MEMO_RECORDS:-300000}
nomark_records=${BENCH_NOMARK_RECORDS:-64000}
peer_records=${BENCH_PEER_RECORDS:-200000}
doc_mib=${BENCH_DOC_MIB:-1024}
runs=${BENCH_RUNS:-10}
warmup=${BENCH_WARMUP:-2}
peer_runs=${BENCH_PEER_RUNS:-3}
plot_runs=${BENCH_PLOT_RUNS:-5}
cold_runs=${BENCH_COLD_RUNS:-5}
folder_files=${BENCH_FOLDER_FILES:-1400}
folder_runs=${BENCH_FOLDER_RUNS:-5}
tiny_files=${BENCH_TINY_FILES:-10000}
tiny_runs=${BENCH_TINY_RUNS:-3}
busy_mibs=${BENCH_BUSY_MIBS:-64}
seed=${BENCH_SEED:-1}
build=${BENCH_BUILD:-build-bench}
docs=${BENCH_DOCS:-docs}
case $build in /*) ;; *) build="$repo/$build" ;; esac
record_bytes=211
small_bytes=10485760
doc_bytes=$((doc_mib * 1048576))

say() { printf '== %s\n' "$*" >&2; }

# --- tools: Debian packages, installed when missing and run as root
notes=()
have() { command -v "$1" > /dev/null 2>&1; }
python=/usr/bin/python3
have_python_dbf() { [ -x "$python" ] && "$python" -c 'import dbf' 2> /dev/null; }
missing=()
have hyperfine || missing+=(hyperfine)
have ogr2ogr || missing+=(gdal-bin)
have_python_dbf || missing+=(python3-dbf)
have gnuplot || missing+=(gnuplot-nox)
have script || missing+=(bsdutils)
[ -x /usr/bin/time ] || missing+=(time)
have strace || missing+=(strace)
have perf || missing+=(linux-perf)
have cmake || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && have apt-get; then
        say "installing ${missing[*]}"
        apt-get update -q > /dev/null || say "apt-get update failed"
        for package in "${missing[@]}"; do
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" > /dev/null \
                || say "could not install $package"
        done
    else
        say "missing Debian packages: ${missing[*]} (run as root to have them installed)"
    fi
fi
have hyperfine || { say "hyperfine is needed"; exit 1; }
have cmake || { say "cmake is needed"; exit 1; }
have ogr2ogr || notes+=("ogr2ogr (gdal-bin) could not be had: its rows are missing.")
have_python_dbf || notes+=("python3-dbf could not be had: its rows are missing.")
have gnuplot || notes+=("gnuplot could not be had: there is no plot.")
have script || notes+=("script (bsdutils) could not be had: there are no pseudo-terminal rows.")
[ -x /usr/bin/time ] || notes+=("/usr/bin/time (time) could not be had: there is no peak memory.")
have perf || notes+=("perf (linux-perf) could not be had: there is no profile.")

# --- a Release build of the recoders and the benchmark's programs
say "building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" -j "$(nproc)" --target sorvel timbel make_table make_document \
    make_code_table folder_plan io_floor drop_cache busy_writer translate_speed guess_speed sorvel_forced timbel_forced sorvel_unrecorded \
    timbel_unrecorded sorvel_ranges timbel_ranges > /dev/null
export PATH="$build/bin:$build/bench:$PATH"
export LC_ALL=C

# --- room for the data: the largest phase holds the document, its copy and
# the output of tr, or the folder of office files and its copy, the tiny
# tables and theirs and the busy writer's file
data="$build/data"
results="$data/results"
rm -rf "$data"
mkdir -p "$results"
busy_bytes=$((256 * 1048576))
need=$((3 * doc_bytes + 3 * records * record_bytes + 4 * small_bytes))
folder_need=$((2 * folder_files * 700000 + 2 * tiny_files * 4096 + busy_bytes))
[ "$folder_need" -gt "$need" ] && need=$folder_need
free=$(df --output=avail -B1 "$data" | tail -1)
if [ "$free" -lt "$need" ]; then
    say "need $((need / 1048576)) MiB free in $data, have $((free / 1048576)) MiB: set smaller sizes"
    exit 1
fi
# The busy machine's writer, while it runs: ended by its own id.
busy_pid=
stop_busy() {
    if [ -n "$busy_pid" ]; then
        kill "$busy_pid" 2> /dev/null || true
        wait "$busy_pid" 2> /dev/null || true
        busy_pid=
    fi
}
cleanup() {
    stop_busy
    [ "${BENCH_KEEP:-0}" = 1 ] || rm -rf "$data"/*.DBF "$data"/*.DBT "$data"/*.DOC "$data"/ogr_out \
        "$data"/folder "$data"/folder_out "$data"/tiny "$data"/tiny_out "$data"/BUSY.BIN
}
trap cleanup EXIT
cd "$data"
# The file system of the data: an fdatasync waits for a disk, or on tmpfs
# returns at once, and the progress record's rows depend on which.
data_fs=$(df --output=fstype . | tail -1)

make_code_table BENCH.COD
# The lookup forms this processor runs for BENCH.COD, the one the programs
# choose, and the speed of each in memory.
translate_speed forms > results/forms.txt
translate_speed speed > results/lookup.txt
# The code page guess of --which and of the question before a run.
guess_speed > results/guess.txt
read -r -a forms <<< "$(awk '$1 == "forms" { $1 = ""; print }' results/forms.txt)"
# The other machines on this one, as a figure for the report.
cat /proc/loadavg > results/load_start.txt
cp "$repo/bench/recode_dbf.py" .
printf N > answer_no
# The byte map of BENCH.COD for tr, as two lists of octal escapes.
tr_from=$(awk '{ printf "\\%03o", $1 }' BENCH.COD)
tr_to=$(awk '{ printf "\\%03o", $2 }' BENCH.COD)

# time_commands NAME RUNS WARMUP [OPTION...] -- (-n LABEL COMMAND)...: one
# side-by-side hyperfine run, exported as results/NAME.json, each label and
# command noted in results/commands.txt. Console output goes to a pipe
# unless a command redirects it.
time_commands() {
    local name=$1 runs=$2 warm=$3
    shift 3
    local args=()
    while [ "$1" != -- ]; do args+=("$1"); shift; done
    shift
    while [ $# -gt 0 ]; do
        printf '%s\t%s\t%s\n' "$name" "$2" "$3" >> results/commands.txt
        args+=(-n "$2" "$3")
        shift 3
    done
    hyperfine --style basic --output=pipe --warmup "$warm" --runs "$runs" \
        --export-json "results/$name.json" "${args[@]}" >&2
}

# time_record NAME FILE PROGRAM: the in-place run with the progress record
# (the shipped program) against the same run without it (PROGRAM_unrecorded)
# and against the floors, as results/NAME.json: the floor that never syncs,
# the durable floor (the same, then one fdatasync) and the journal floor
# (each 8 MiB stretch's old bytes synced into a side file first). Each run
# starts from a file with nothing of it left to write back (sync FILE,
# untimed), so that a run waits for its own writes alone. Then one run with
# the record under strace -w: its fdatasync calls and the time spent in
# them; and one under strace -ff -y: the bytes written into the record.
time_record() {
    local name=$1 file=$2 program=$3
    time_commands "$name" "$runs" "$warmup" --prepare "sync $file" -- \
        -n "floor" "io_floor $file" \
        -n "durable floor" "io_floor --durable $file" \
        -n "journal floor" "io_floor --journal $file" \
        -n "$program, without the record" "${program}_unrecorded BENCH $file" \
        -n "$program, with the record" "$program BENCH $file"
    if have strace; then
        sync "$file"
        strace -f -c -w -e trace=fdatasync -o "results/${name}_syncs.txt" "$program" BENCH "$file" > /dev/null
        record_size "$name" "$file" "$program"
    fi
}

# record_size NAME FILE PROGRAM: one in-place run under strace, each thread
# into a file of its own (-ff, so that no call is split across lines), every
# descriptor with its path (-y): the bytes that the writes into the progress
# record returned, summed, and how many writes, beside the file's size, as a
# line of results/record_size.txt.
record_size() {
    local name=$1 file=$2 program=$3 trace=results/${1}_writes
    sync "$file"
    strace -f -ff -y -e trace=write,pwrite64,writev,pwritev,pwritev2 -o "$trace" "$program" BENCH "$file" > /dev/null
    cat "$trace".* | awk -v name="$name" -v size="$(stat -c %s "$file")" '
        /\.progress>/ && / = [0-9]+$/ { bytes += $NF; writes++ }
        END { printf "%s %d %d %d\n", name, size, bytes, writes }' >> results/record_size.txt
    rm -f "$trace".*
}

# warm FILE...: the files clean and in the page cache before their timed
# runs: sync writes back what generating them left dirty (else the first
# runs would time the kernel's write-back), and one untimed read brings
# every page in, as a file read from the disk before it is recoded.
warm() {
    sync "$@"
    cat "$@" > /dev/null
}

# time_cold NAME FILE PROGRAM: the in-place run, without the record and
# with it, and the floors of time_record, each run from the disk:
# drop_cache syncs the file and drops its pages from the page cache before
# every run (untimed). Then the file is warmed again.
time_cold() {
    local name=$1 file=$2 program=$3
    time_commands "$name" "$cold_runs" 1 --prepare "drop_cache $file" -- \
        -n "floor, cold" "io_floor $file" \
        -n "durable floor, cold" "io_floor --durable $file" \
        -n "journal floor, cold" "io_floor --journal $file" \
        -n "$program, without the record, cold" "${program}_unrecorded BENCH $file" \
        -n "$program, cold" "$program BENCH $file"
    warm "$file"
}

# time_copy NAME FILE PROGRAM: the program's copy (a recoded copy) of a large
# file against cp and cp with a sync of the copy; each run starts with the
# source clean and in the cache and no copy there. Then the peak memory of
# one copy.
time_copy() {
    local name=$1 file=$2 program=$3 out=COPY.${2##*.}
    warm "$file"
    time_commands "$name" "$cold_runs" 1 --prepare "sync $file; rm -f $out" -- \
        -n "cp" "cp $file $out" \
        -n "cp, then sync of the copy" "sh -c 'cp $file $out && sync $out'" \
        -n "$program, copy" "$program BENCH $file $out"
    rm -f "$out"
    printf '%s copy %s\n' "$program" "$(peak_rss "$program" BENCH "$file" "$out")" >> results/rss.txt
    rm -f "$out"
}

# The first two processors this process may run on, as taskset takes them
# ("0,1" on most machines; another pair where the affinity leaves 0 out).
two_processors() {
    awk '/^Cpus_allowed_list/ {
        n = split($2, parts, ","); list = ""; count = 0
        for (i = 1; i <= n && count < 2; i++) {
            split(parts[i], bounds, "-"); last = bounds[2] == "" ? bounds[1] : bounds[2]
            for (p = bounds[1] + 0; p <= last + 0 && count < 2; p++) { list = list (count ? "," : "") p; count++ }
        }
        print list
    }' /proc/self/status
}

# time_threads NAME FILE PROGRAM: the in-place run with 1, 2 and 4 ranges,
# each on a thread of its own (PROGRAM_ranges, the count forced), the
# shipped program on two processors only (taskset), and the floor and the
# durable floor, warm, as results/NAME.json; each run starts from a file
# with nothing of it left to write back (sync FILE, untimed), as in
# time_record, since a run with the record leaves the file synced and the
# floor's would leave it dirty. Then the copy with 1 and 4 ranges against
# cp + sync, as results/NAME_copy.json.
time_threads() {
    local name=$1 file=$2 program=$3 out=COPY.${2##*.}
    local two=()
    have taskset && [ "$(nproc)" -ge 2 ] \
        && two=(-n "$program, two processors (taskset)" "taskset -c $(two_processors) $program BENCH $file")
    warm "$file"
    time_commands "$name" "$runs" "$warmup" --prepare "sync $file" -- \
        -n "floor" "io_floor $file" \
        -n "durable floor" "io_floor --durable $file" \
        -n "$program, 1 thread" "${program}_ranges 1 BENCH $file" \
        -n "$program, 2 threads" "${program}_ranges 2 BENCH $file" \
        -n "$program, 4 threads" "${program}_ranges 4 BENCH $file" \
        "${two[@]}"
    time_commands "${name}_copy" "$cold_runs" 1 --prepare "sync $file; rm -f $out" -- \
        -n "cp, then sync of the copy" "sh -c 'cp $file $out && sync $out'" \
        -n "$program, copy, 1 thread" "${program}_ranges 1 BENCH $file $out" \
        -n "$program, copy, 4 threads" "${program}_ranges 4 BENCH $file $out"
    rm -f "$out"
}

# Peak resident memory of one command, in KiB.
peak_rss() {
    /usr/bin/time -v "$@" 2>&1 > /dev/null < answer_no | awk -F': ' '/Maximum resident/ { print $2 }'
}

pty_args=()
pty_command() { have script && pty_args+=(-n "$1" "script -qec '$2' /dev/null"); true; }

# form_commands PROGRAM ARGUMENTS: one row per lookup form, forced through
# the benchmark's own build of the program.
form_args=()
form_commands() {
    form_args=()
    local form
    for form in "${forms[@]}"; do
        form_args+=(-n "$1, $form" "$1_forced $form $2")
    done
}

# profile NAME COMMAND...: where a run spends its time, by function, user
# and kernel together (perf's clock samples; no hardware counters needed).
# awk keeps the first lines itself: head would close the pipe early, and
# under pipefail the broken pipe would end the benchmark.
profile() {
    local name=$1
    shift
    have perf || return 0
    if perf record -q -e cpu-clock -F 5000 -o "results/$name.perf" -- "$@" > /dev/null 2> /dev/null < answer_no; then
        perf report -q -i "results/$name.perf" --stdio --sort dso,sym 2> /dev/null \
            | awk 'NF && ++n <= 15' > "results/profile_$name.txt"
    fi
    rm -f "results/$name.perf"
}

# --- the table
say "table: $records records"
make_table "$records" "$seed" T.DBF
make_table $((small_bytes / record_bytes)) "$seed" T10.DBF
warm T.DBF
pty_args=()
pty_command "sorvel, pseudo-terminal" "sorvel BENCH T.DBF"
pty_command "script alone" "true"
form_commands sorvel "BENCH T.DBF"
time_commands table "$runs" "$warmup" --prepare "sync T.DBF" -- \
    -n "floor" "io_floor T.DBF" \
    -n "durable floor" "io_floor --durable T.DBF" \
    -n "sorvel, pipe" "sorvel BENCH T.DBF" \
    -n "sorvel, /dev/null" "sorvel BENCH T.DBF > /dev/null" \
    "${pty_args[@]}" \
    "${form_args[@]}" \
    -n "cp" "cp T.DBF COPY.DBF" \
    -n "cat" "cat T.DBF > /dev/null"
printf 'sorvel small %s\nsorvel large %s\n' "$(peak_rss sorvel BENCH T10.DBF)" \
    "$(peak_rss sorvel BENCH T.DBF)" > results/rss.txt
# System calls of a whole run: a handful per megabyte, none per record.
if have strace; then
    strace -f -c -o results/syscalls.txt sorvel BENCH T10.DBF > /dev/null
fi
profile sorvel sorvel BENCH T.DBF
say "progress record: the table"
time_record record_table T.DBF sorvel
say "cold cache and copy: the table"
time_cold cold_table T.DBF sorvel
time_copy copy_table T.DBF sorvel
say "threads: the table"
time_threads threads_table T.DBF sorvel
# The copy path alone: timbel copies a document whose text is empty (its
# end of text at 128) and has nothing to recode in the copy; cp copies the
# same file. Each starts with no output there.
make_document "$(stat -c %s T.DBF)" "$seed" C.DOC
printf '\200\000\000\000' | dd of=C.DOC bs=1 seek=14 conv=notrunc status=none
warm C.DOC
time_commands copy "$runs" "$warmup" --prepare "rm -f COPY.DOC" -- \
    -n "cp" "cp C.DOC COPY.DOC" \
    -n "cp, then sync of the copy" "cp C.DOC COPY.DOC && sync COPY.DOC" \
    -n "copy (timbel, a document of no text)" "timbel BENCH C.DOC COPY.DOC"
rm -f C.DOC COPY.DOC
printf 'sorvel %s\n' "$(sorvel BENCH T.DBF | wc -c)" > results/console.txt
rm -f T.DBF COPY.DBF T10.DBF

# --- a table whose text needs no change: ASCII letters, which BENCH.COD keeps
say "unchanged table: $records records"
make_table "$records" "$seed" A.DBF ascii
warm A.DBF
time_commands unchanged "$runs" "$warmup" -- \
    -n "floor" "io_floor A.DBF" \
    -n "sorvel, pipe" "sorvel BENCH A.DBF" \
    -n "cat" "cat A.DBF > /dev/null"
# The syncs of a run that changes no byte.
if have strace; then
    sync A.DBF
    strace -f -c -w -e trace=fdatasync -o results/unchanged_syncs.txt sorvel BENCH A.DBF > /dev/null
fi
rm -f A.DBF

# --- a table with a memo file: its memos are recoded too, where this build
# of sorvel does that
say "memo file: $memo_records records"
make_table 1000 "$seed" PROBE.DBF memo
cp PROBE.DBT PROBE0.DBT
sorvel BENCH PROBE.DBF > /dev/null
if cmp -s PROBE.DBT PROBE0.DBT; then
    notes+=("sorvel left the memo file as it was: this build recodes no memos, and there is no memo row.")
else
    # time_memo_table NAME KIND RECORDS ROW SIZES: a table NAME.DBF with its
    # memo file NAME.DBT, read into the page cache, timed against the floors,
    # each run from the two files synced.
    time_memo_table() {
        make_table "$3" "$seed" "$1.DBF" "$2"
        warm "$1.DBF" "$1.DBT"
        printf '%s %s\n' "$(stat -c %s "$1.DBF")" "$(stat -c %s "$1.DBT")" > "results/$5"
        time_commands "$4" "$runs" "$warmup" --prepare "sync $1.DBF $1.DBT" -- \
            -n "floor" "io_floor $1.DBF && io_floor $1.DBT" \
            -n "durable floor" "io_floor --durable $1.DBF $1.DBT" \
            -n "sorvel, pipe" "sorvel BENCH $1.DBF"
        rm -f "$1.DBF" "$1.DBT"
    }
    time_memo_table M memo "$memo_records" memo memo_sizes.txt
    # Memos without an end mark, each filling its blocks up to the next
    # record's: a memo's end is where the next one begins, not a 0x1A.
    say "memo file without end marks: $nomark_records records"
    time_memo_table N nomark "$nomark_records" memo_nomark nomark_sizes.txt
fi
rm -f PROBE.DBF PROBE.DBT PROBE0.DBT M.DBF M.DBT N.DBF N.DBT

# --- the peers, on a smaller table: a copy, recoded
say "peers: $peer_records records"
make_table "$peer_records" "$seed" P.DBF
warm P.DBF
time_commands peer_sorvel "$runs" "$warmup" --prepare "rm -f OUT.DBF" -- \
    -n "sorvel, copy" "sorvel BENCH P.DBF OUT.DBF"
if have ogr2ogr; then
    time_commands peer_ogr2ogr "$peer_runs" 1 --prepare "rm -rf ogr_out" -- -n "ogr2ogr" \
        "ogr2ogr -f 'ESRI Shapefile' ogr_out P.DBF -oo ENCODING=CP775 -lco ENCODING=CP1257"
fi
if have_python_dbf; then
    time_commands peer_python_dbf "$peer_runs" 1 --prepare "rm -f PY.DBF" -- -n "python3-dbf" \
        "$python recode_dbf.py P.DBF PY.DBF"
fi
rm -rf P.DBF OUT.DBF PY.DBF ogr_out

# --- the document
say "document: $doc_mib MiB"
make_document "$doc_bytes" "$seed" D.DOC
make_document "$small_bytes" "$seed" D10.DOC
warm D.DOC
pty_args=()
pty_command "timbel, pseudo-terminal" "timbel BENCH D.DOC"
form_commands timbel "BENCH D.DOC"
time_commands document "$runs" "$warmup" --prepare "sync D.DOC" -- \
    -n "floor" "io_floor D.DOC" \
    -n "durable floor" "io_floor --durable D.DOC" \
    -n "timbel, pipe" "timbel BENCH D.DOC" \
    -n "timbel, /dev/null" "timbel BENCH D.DOC > /dev/null" \
    "${pty_args[@]}" \
    "${form_args[@]}" \
    -n "tr" "tr '$tr_from' '$tr_to' < D.DOC > TR.DOC" \
    -n "cp" "cp D.DOC COPY.DOC" \
    -n "cat" "cat D.DOC > /dev/null"
printf 'timbel small %s\ntimbel large %s\n' "$(peak_rss timbel BENCH D10.DOC)" \
    "$(peak_rss timbel BENCH D.DOC)" >> results/rss.txt
profile timbel timbel BENCH D.DOC
say "progress record: the document"
time_record record_document D.DOC timbel
say "cold cache and copy: the document"
time_cold cold_document D.DOC timbel
time_copy copy_document D.DOC timbel
say "threads: the document"
time_threads threads_document D.DOC timbel
printf 'timbel %s\n' "$(timbel BENCH D.DOC | wc -c)" >> results/console.txt
rm -f D.DOC D10.DOC TR.DOC COPY.DOC

# --- many files in one command: a folder of office files in place and
# copied, and a folder of tiny tables copied
# folder_stats NAME FOLDER: its files, their bytes, and how many tables,
# memo files and documents, as a line of results/folder_sizes.txt.
folder_stats() {
    find "$2" -type f -printf '%f %s\n' | awk -v name="$1" '
        { files++; bytes += $2; kind[substr($1, length($1) - 2)]++ }
        END { printf "%s %d %d %d %d %d\n", name, files, bytes, kind["DBF"], kind["DBT"], kind["DOC"] }' \
        >> results/folder_sizes.txt
}
# make_folder NAME KIND FILES: the folder NAME of folder_plan's KIND,
# generated, counted into results/folder_sizes.txt, clean and cached.
make_folder() {
    mkdir "$1"
    folder_plan "$2" "$3" "$seed" "$1" | xargs -L 1 -P "$(nproc)" env
    folder_stats "$1" "$1"
    warm "$1"/*
}
# time_folder_copy NAME RUNS WARMUP FOLDER OUT [-n LABEL COMMAND]: the copy
# of FOLDER into the new folder OUT by cp -r, alone and with one sync -f of
# the copies, and by the programs' commands, as results/NAME.json. Each
# run starts with an empty OUT and the removal of the last one on the disk
# (syncfs, untimed).
time_folder_copy() {
    local name=$1 copy_runs=$2 warm=$3 from=$4 out=$5
    shift 5
    time_commands "$name" "$copy_runs" "$warm" --prepare "rm -rf $out && mkdir $out && sync -f ." -- \
        -n "cp -r" "cp -r $from/. $out" \
        -n "cp -r, then sync" "cp -r $from/. $out && sync -f $out" \
        "$@"
    rm -rf "$from" "$out"
}
# The folder's floors and its runs in place. Each run starts with the
# folder's files synced, one fsync a file (untimed), which leaves any other
# file's dirty pages as they are.
folder_in_place=(
    -n "durable floor, one syncfs" "io_floor --syncfs folder/*"
    -n "durable floor, a sync a file" "io_floor --durable folder/*"
    -n "sorvel and timbel" "sorvel BENCH 'folder/*.DBF' && timbel BENCH 'folder/*.DOC'"
)
if [ "$folder_files" -gt 0 ]; then
    say "folder: $folder_files office files"
    make_folder folder mixed "$folder_files"
    time_commands folder "$folder_runs" 1 --prepare "sync folder/*" -- \
        -n "floor" "io_floor folder/*" \
        "${folder_in_place[@]}" \
        -n "without the record" "sorvel_unrecorded BENCH 'folder/*.DBF' && timbel_unrecorded BENCH 'folder/*.DOC'"
    if [ "$busy_mibs" -gt 0 ]; then
        # The busy machine: another program dirties a file of its own on
        # the same disk at a steady rate through the floors' and the
        # programs' runs alike; after a few seconds all its pages are
        # dirty, as they stay.
        say "folder on a busy machine: $busy_mibs MiB/s written beside it"
        head -c "$busy_bytes" /dev/zero > BUSY.BIN
        sync BUSY.BIN
        busy_writer BUSY.BIN "$busy_mibs" &
        busy_pid=$!
        sleep 5
        time_commands folder_busy "$folder_runs" 1 --prepare "sync folder/*" -- "${folder_in_place[@]}"
        stop_busy
        rm -f BUSY.BIN
    fi
    say "folder: copies"
    time_folder_copy folder_copy "$folder_runs" 1 folder folder_out -n "sorvel and timbel, copies" \
        "sorvel BENCH 'folder/*.DBF' folder_out/ && timbel BENCH 'folder/*.DOC' folder_out/"
fi
if [ "$tiny_files" -gt 0 ]; then
    say "tiny tables: $tiny_files copied"
    make_folder tiny tiny "$tiny_files"
    # No warm-up run: the tables are in the page cache already, and a run of
    # sorvel over them takes long.
    time_folder_copy tiny_copy "$tiny_runs" 0 tiny tiny_out -n "sorvel, copies" "sorvel BENCH 'tiny/*.DBF' tiny_out/"
fi

# --- time against size: an eighth, a quarter, a half and all of each
say "sizes for the plot"
for part in 8 4 2 1; do
    table_records=$((records / part))
    doc_size=$((doc_bytes / part / 512 * 512))
    make_table "$table_records" "$seed" S.DBF
    make_document "$doc_size" "$seed" S.DOC
    warm S.DBF S.DOC
    time_commands "size_$part" "$plot_runs" 1 --prepare "sync S.DBF S.DOC" -- \
        -n "floor, table" "io_floor S.DBF" -n "durable floor, table" "io_floor --durable S.DBF" \
        -n "sorvel" "sorvel BENCH S.DBF" \
        -n "floor, document" "io_floor S.DOC" -n "durable floor, document" "io_floor --durable S.DOC" \
        -n "timbel" "timbel BENCH S.DOC" \
        -n "tr" "tr '$tr_from' '$tr_to' < S.DOC > TR.DOC"
    printf '%s %s %s\n' "$part" "$(stat -c %s S.DBF)" "$(stat -c %s S.DOC)" >> results/sizes.txt
    rm -f S.DBF S.DOC TR.DOC
done

# --- the report
cat /proc/loadavg > results/load_end.txt
cd "$repo"
{
    echo "cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
    echo "nproc=$(nproc)"
    echo "memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
    echo "kernel=$(uname -sr)"
    echo "records=$records"
    echo "memo_records=$memo_records"
    echo "nomark_records=$nomark_records"
    echo "peer_records=$peer_records"
    echo "doc_bytes=$doc_bytes"
    echo "runs=$runs"
    echo "warmup=$warmup"
    echo "peer_runs=$peer_runs"
    echo "plot_runs=$plot_runs"
    echo "cold_runs=$cold_runs"
    echo "folder_runs=$folder_runs"
    echo "tiny_runs=$tiny_runs"
    echo "busy_mibs=$busy_mibs"
    echo "seed=$seed"
    echo "data_fs=$data_fs"
    for note in "${notes[@]}"; do echo "note=$note"; done
} > "$results/machine.txt"
mkdir -p "$docs"
python3 bench/report.py "$results" "$docs/performance.md"
if have gnuplot; then
    gnuplot -e "data='$results/plot.dat'; output='$docs/performance.png'" bench/plot.gp
fi
say "wrote $docs/performance.md"
