# Writes docs/performance.md from the results of bench/run.sh: hyperfine's
# JSON files, the peak memory, the system call counts and the machine.
import json
import os
import re
import statistics
import sys

results_dir, output = sys.argv[1], sys.argv[2]
record_bytes = 211
header_bytes = 225


def read_machine():
    machine, notes = {}, []
    with open(os.path.join(results_dir, 'machine.txt')) as f:
        for line in f:
            key, _, value = line.rstrip('\n').partition('=')
            if key == 'note':
                notes.append(value)
            else:
                machine[key] = value
    return machine, notes


def read_results(name):
    """hyperfine's results of one group, one per command; [] when absent."""
    path = os.path.join(results_dir, name + '.json')
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)['results']


def read_runs(name):
    """Label -> (median, stddev, min, max) in seconds; {} when absent."""
    return {r['command']: (statistics.median(r['times']), r.get('stddev') or 0.0, min(r['times']), max(r['times']))
            for r in read_results(name)}


def read_cpu(name):
    """Label -> (mean user, mean system) in seconds, of hyperfine's runs; {} when absent."""
    return {r['command']: (r.get('user') or 0.0, r.get('system') or 0.0) for r in read_results(name)}


def read_commands():
    commands = {}
    path = os.path.join(results_dir, 'commands.txt')
    with open(path) as f:
        for line in f:
            group, label, command = line.rstrip('\n').split('\t')
            # The byte lists of tr are long: shown once, below the tables.
            command = re.sub(r"tr '[^']*' '[^']*'", "tr \"$FROM\" \"$TO\"", command)
            commands[(group, label)] = command
    return commands


machine, notes = read_machine()
commands = read_commands()
records = int(machine['records'])
peer_records = int(machine['peer_records'])
doc_bytes = int(machine['doc_bytes'])
table_bytes = header_bytes + records * record_bytes + 1
peer_bytes = header_bytes + peer_records * record_bytes + 1
table = read_runs('table')
document = read_runs('document')
unchanged = read_runs('unchanged')
memo = read_runs('memo')
memo_nomark = read_runs('memo_nomark')
# The in-place runs with the progress record and without it, and their floor.
record_runs = {'sorvel': read_runs('record_table'), 'timbel': read_runs('record_document')}
record_cpu = {'sorvel': read_cpu('record_table'), 'timbel': read_cpu('record_document')}
# The in-place runs from a dropped page cache, and the copies of the large files.
cold_group = {'sorvel': 'cold_table', 'timbel': 'cold_document'}
copy_group = {'sorvel': 'copy_table', 'timbel': 'copy_document'}
cold_runs = {program: read_runs(group) for program, group in cold_group.items()}
copy_runs = {program: read_runs(group) for program, group in copy_group.items()}
# The in-place runs with 1, 2 and 4 ranges (a thread each) and on two
# processors, and the copies with 1 and 4 ranges.
threads_group = {'sorvel': 'threads_table', 'timbel': 'threads_document'}
threads_runs = {program: read_runs(group) for program, group in threads_group.items()}
threads_copy_runs = {program: read_runs(group + '_copy') for program, group in threads_group.items()}
# The ranges the shipped programs split a file of 8 MiB or more into: one
# per processor they may run on, at most four.
shipped_ranges = min(4, int(machine.get('nproc') or 1))
ranges_here = f'{shipped_ranges} range' + ('s' if shipped_ranges != 1 else '')
threads_here = f'{shipped_ranges} thread' + ('s' if shipped_ranges != 1 else '')
# The copy of the large file before it went in one pass (a kernel copy,
# then a pass in place over the copy, one thread), in times cp + sync of the
# copy, as the full run of the report before it measured it: the reference
# of the copy's target of 0.65 × that path.
previous_copy_ratio = {'sorvel': 1.62, 'timbel': 1.30}


def read_syncs(name):
    """(calls, seconds) of fdatasync in strace -c -w's summary; None when absent."""
    path = os.path.join(results_dir, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == 'fdatasync':
                return int(fields[3]), float(fields[1])
    return None


unchanged_syncs = read_syncs('unchanged_syncs.txt')
record_syncs = {'sorvel': read_syncs('record_table_syncs.txt'), 'timbel': read_syncs('record_document_syncs.txt')}


def record_cost(program):
    """(with, without, floor) medians of the record rows; None when absent."""
    runs = record_runs[program]
    values = [median_of(runs, label) for label in
              (f'{program}, with the record', f'{program}, without the record', 'floor')]
    return values if all(values) else None


def read_words(name):
    """First word -> the rest, of each line of a results file; {} when absent."""
    path = os.path.join(results_dir, name)
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {line.split()[0]: line.split()[1:] for line in f if line.split()}


forms_info = read_words('forms.txt')
flags = forms_info.get('flags', [])
forms = forms_info.get('forms', [])
chosen = (forms_info.get('chosen') or ['?'])[0]
lookup = read_words('lookup.txt')
guess = read_words('guess.txt')
load_start = (read_words('load_start.txt') or {'?': []})
load_end = (read_words('load_end.txt') or {'?': []})
peers = {}
for name in ('peer_sorvel', 'peer_ogr2ogr', 'peer_python_dbf'):
    peers.update(read_runs(name))

rss = {}
with open(os.path.join(results_dir, 'rss.txt')) as f:
    for line in f:
        program, size, *kib = line.split()
        rss[(program, size)] = int(kib[0]) if kib and kib[0].isdigit() else None


def ms(seconds):
    return f'{seconds * 1000:,.1f}'


def ratio(a, b):
    return a / b if a and b else float('nan')


def cpu_of(group, label):
    """Mean user + system seconds of a command's runs; None when absent."""
    user_system = read_cpu(group).get(label)
    return sum(user_system) if user_system else None


def durable_label(runs):
    """The label of a group's durable floor, its first row so named; None when it has none."""
    return next((label for label in runs if label.startswith('durable floor')), None)


def timing_table(group, runs, size, floor_label):
    """The group's rows in times the row `floor_label`, and in times its durable floor too where it has one."""
    floor = runs.get(floor_label, (None,))[0]
    durable = durable_label(runs)
    durable = runs[durable][0] if durable and durable != floor_label else None
    cpu = read_cpu(group)
    lines = ['| command | median ms | σ ms | min–max ms | CPU ms (user + system) | MB/s | × floor |'
             + (' × durable floor |' if durable else ''),
             '|---|---:|---:|---:|---:|---:|---:|' + ('---:|' if durable else '')]
    for label, (median, stddev, low, high) in runs.items():
        command = commands.get((group, label), label)
        user, system = cpu.get(label, (0.0, 0.0))
        lines.append(f'| {label}: `{command}` | {ms(median)} | {ms(stddev)} | {ms(low)}–{ms(high)} '
                     f'| {ms(user + system)} ({ms(user)} + {ms(system)}) '
                     f'| {size / median / 1e6:,.0f} | {ratio(median, floor):.2f} |'
                     + (f' {ratio(median, durable):.2f} |' if durable else ''))
    return '\n'.join(lines)


def median_of(runs, label):
    return runs[label][0] if label in runs else None


def relative_times(runs, labels, reference):
    """'label N.NN ×, ...': each command's median over the reference time."""
    return ', '.join(f'{label} {runs[label][0] / reference:.2f} ×' for label in labels if label in runs)


def verdict(ok):
    return 'met' if ok else '**missed**'


def load_text(loads):
    """The 1, 5 and 15 minute load averages of a /proc/loadavg line."""
    for first, rest in loads.items():
        return f'{first}, {rest[0]}, {rest[1]}' if len(rest) >= 2 else first
    return '?'


def at_most(label, value, limit, unit='×', detail=''):
    """A target row 'at most limit': met, or missed by how much; `detail` follows the value."""
    how = verdict(value <= limit)
    if value > limit:
        how += f' by {value - limit:.2f} {unit} ({(value / limit - 1) * 100:.0f} % over)'
    return f'| {label}: at most {limit} {unit} | {value:.2f} {unit}{detail} | {how} |'


out = []
add = out.append
add('# Performance of sorvel and timbel')
add('')
add('Recoding is one table lookup per byte, so the bound that counts is the machine\'s: reading a file and '
    'writing the same bytes back in place. A change in place that a power cut must not leave half made also '
    'waits for those bytes to reach the disk, so the floor of the in-place targets is the durable floor: the '
    'same read and write-back, then one `fdatasync` (`io_floor --durable`); the floor that never syncs '
    '(`io_floor`, the floor of the reports before) stays beside it, and measures no disk. These figures set '
    'each recoder beside those I/O floors and beside '
    'the tools a user could take instead, in the same hyperfine run, with the page cache warm. Before the '
    'timed runs of a file it is made clean and cached: `sync FILE`, then one untimed `cat FILE > /dev/null`, '
    'as a file read from the disk, so that no run times the kernel\'s write-back of the file just generated; '
    'each in-place run starts from the file synced again (`sync FILE`, untimed), so that it waits for its own '
    'writes alone. The cold rows drop the file from the page cache before each run instead. CPU time (user + system, means '
    'of the runs, from hyperfine, summed over a run\'s threads) stands beside each wall time. The machine '
    'is shared and noisy: the ratios matter more than the times.')
add('')
add('Written by `bench/run.sh`; rerun it to measure another machine (see the top of the script for the '
    'sizes and run counts it takes from the environment).')
add('')
add('## Machine and data')
add('')
add(f"- CPU: {machine['cpu']}, {machine['nproc']} processors; memory {machine['memory']}; kernel {machine['kernel']}.")
avx512 = 'avx512vbmi' in flags
add(f"- Vector flags the lookup looks for: {', '.join(flags) or 'none'}"
    f"{'' if avx512 else ' — a machine without AVX-512'}. Lookup forms it runs for `BENCH.COD`: "
    f"{', '.join(f'`{f}`' for f in forms)}; the programs chose `{chosen}`.")
add(f"- Load of the shared machine (1, 5 and 15 minute averages; {machine['nproc']} processors): {load_text(load_start)} "
    f"at the start, {load_text(load_end)} at the end. Other builds ran beside this one.")
add(f'- Table: a dBASE III table of {records:,} records of {record_bytes} bytes ({table_bytes / 1e6:,.0f} MB): '
    'character fields of 10, 30, 50 and 100 bytes of CP775 text, a numeric and a date field. '
    f'The peers recode a table of {peer_records:,} records ({peer_bytes / 1e6:,.1f} MB).')
add(f'- Document: a Word-for-DOS document of {doc_bytes:,} bytes, a sixty-fourth of it formatting after the text.')
add(f'- A file of 8 MiB or more (the 10 MB files too) is split into ranges, each recoded by a thread of its own: '
    f'one range per processor the program may run on, at most four, so {shipped_ranges} on this machine. '
    'The floor is one thread\'s.')
add('- Code table `BENCH.COD`: every byte 128..255 changes; the Lithuanian letters go from CP775 to Windows-1257, '
    'the rest b to 383 − b. `tr` gets the same map as two lists of octal escapes (`$FROM`, `$TO`).')
data_fs = machine.get('data_fs', '?')
if data_fs == 'tmpfs':
    add('- The data files are on tmpfs, in memory: an `fdatasync` returns at once, so the progress record\'s '
        'rows measure its copies and checksums, not a wait for a disk.')
else:
    add(f'- The data files are on {data_fs} on a disk, not on tmpfs: each `fdatasync` waits for the disk, and '
        'the progress record\'s rows hold those waits.')
folder_sizes = read_words('folder_sizes.txt')
if 'folder' in folder_sizes:
    files, size, tables, memo_files, documents = (int(v) for v in folder_sizes['folder'])
    add(f'- A folder of office files: {tables + documents:,} files ({files:,} with the memo files), '
        f'{size / 1e6:,.0f} MB in all: {documents:,} documents, {tables:,} tables, {memo_files:,} of them with a '
        'memo file; each file\'s size (a table\'s with its memo file) drawn log-uniform from 4 KiB to 4 MiB, so '
        'that there are as many files of a few KB as of a few MB. Every file is recoded in place by one command '
        'that runs sorvel on `*.DBF` and timbel on `*.DOC`, or copied into a new folder.')
if 'tiny' in folder_sizes:
    files, size = (int(v) for v in folder_sizes['tiny'][:2])
    add(f'- A folder of {files:,} tiny tables of one to three records ({size / files:,.0f} bytes each on average), '
        'copied into a new folder by one sorvel command.')
add(f"- Generated from seed {machine['seed']}. {machine['runs']} timed runs after {machine['warmup']} warm-up run(s) "
    f"({machine['peer_runs']} after one for ogr2ogr and python3-dbf); console output of every command to a pipe "
    'that hyperfine drains, unless the command redirects it.')
add('')

# --- targets
floor_t = median_of(table, 'floor')
sorvel_pipe = median_of(table, 'sorvel, pipe')
floor_d = median_of(document, 'floor')
# The in-place runs' reference: the durable floor of their own rows, or the
# floor that never syncs where a run had none.
durable_t = median_of(table, 'durable floor')
durable_d = median_of(document, 'durable floor')
timbel_pipe = median_of(document, 'timbel, pipe')
tr_d = median_of(document, 'tr')
copy = read_runs('copy')
cp_t = median_of(copy, 'cp, then sync of the copy')
copy_t = median_of(copy, 'copy (timbel, a document of no text)')
peer_sorvel = median_of(peers, 'sorvel, copy')
peer_ogr = median_of(peers, 'ogr2ogr')
peer_py = median_of(peers, 'python3-dbf')

add('## Targets')
add('')
add('| target | measured | |')
add('|---|---|---|')

# The limit of each lookup form's in-place run, as a multiple of the
# durable floor.
form_limits = {'plain': 2.5, 'avx2': 1.3, 'avx2_upper': 1.3, 'avx512': 1.15}
for runs, program, what, floor in ((table, 'sorvel', 'large table', durable_t or floor_t),
                                   (document, 'timbel', 'large document', durable_d or floor_d)):
    pipe = median_of(runs, f'{program}, pipe')
    against = 'the durable floor' if median_of(runs, 'durable floor') else 'the floor'
    if floor and pipe:
        limit = form_limits.get(chosen, 2.5)
        add(at_most(f'{program} on the {what}, in place, console to a pipe, the form chosen (`{chosen}`), '
                    f'in times {against}', pipe / floor, limit))
        for form in forms:
            forced = median_of(runs, f'{program}, {form}')
            if forced and form in form_limits:
                add(at_most(f'{program}, form `{form}` forced, in times {against}', forced / floor,
                            form_limits[form]))
        pty = median_of(runs, f'{program}, pseudo-terminal')
        if pty:
            add(at_most(f'{program} under a pseudo-terminal, in times its pipe run', pty / pipe, 1.1))
floor_u = median_of(unchanged, 'floor')
sorvel_u = median_of(unchanged, 'sorvel, pipe')
if floor_u and sorvel_u:
    # Nothing of this table is written back, so no run waits for the disk:
    # the floor that writes every byte back without a sync is the bound.
    add(at_most('sorvel on a table whose text needs no change (as large, ASCII letters), in times its floor '
                '(which writes every byte back and never syncs)', sorvel_u / floor_u, 0.7))
floor_m = median_of(memo, 'floor')
durable_m = median_of(memo, 'durable floor')
sorvel_m = median_of(memo, 'sorvel, pipe')
if sorvel_m and sorvel_pipe and ((durable_m and durable_t) or (floor_m and floor_t)):
    durable = durable_m and durable_t
    r = (sorvel_m / (durable_m if durable else floor_m)) / (sorvel_pipe / (durable_t if durable else floor_t))
    which = 'durable floor' if durable else 'floor'
    add(at_most(f'sorvel on a table with a memo file, its ratio to the {which} of the two files in times the large '
                f"table's ratio to its {which}", r, 1.1))
if peer_sorvel:
    for label, t in (('ogr2ogr', peer_ogr), ('python3-dbf', peer_py)):
        if t:
            r = t / peer_sorvel
            add(f'| sorvel (copy and recode) per record at least 100 × faster than {label} | {r:,.0f} × '
                f'({peer_records / peer_sorvel / 1e6:,.1f} M records/s against {peer_records / t / 1e3:,.1f} k/s) '
                f'| {verdict(r >= 100)} |')
if tr_d and timbel_pipe:
    r = tr_d / timbel_pipe
    add(f'| timbel at least 2 × faster than tr streaming the same bytes | {r:.2f} × | {verdict(r >= 2)} |')
if cp_t and copy_t:
    r = copy_t / cp_t
    add(at_most('the copy path at the speed of cp (a file as large as the table), in times cp and a sync of '
                'the copy, as the copy is made durable before it takes its name', r, 1.1))
    if median_of(copy, 'cp'):
        add(at_most('the copy path, in times cp alone', copy_t / median_of(copy, 'cp'), 1.1))
for program in ('sorvel', 'timbel'):
    small, large = rss.get((program, 'small')), rss.get((program, 'large'))
    if small and large:
        ok = abs(large - small) <= 1024 and max(small, large) < 16 * 1024
        add(f'| {program}: peak memory flat (within 1 MiB for 10 MB and the large file) and under 16 MiB '
            f'| {small:,} KiB and {large:,} KiB | {verdict(ok)} |')
# --- why: the lookup's own time beside the floor, and the run's noise
add('')
why = []
for runs, program, floor, text_bytes, column in (
        (table, 'sorvel', floor_t, records * 190, 1), (document, 'timbel', floor_d, doc_bytes * 63 // 64, 0)):
    pipe = median_of(runs, f'{program}, pipe')
    speed = lookup.get(chosen)
    # Each time in this run's durable floor where it has one: the floor's
    # bytes, then one sync.
    durable = median_of(runs, 'durable floor')
    reference = durable or floor
    unit = 'durable floor' if durable else 'floor'
    if floor and pipe and speed:
        lookup_s = text_bytes / (float(speed[column]) * 1e6)
        # The record's own cost, the record rows' difference (the run with
        # it, which syncs, less the run without it, which does not), in this
        # run's floors.
        cost = record_cost(program)
        record_s = cost[0] - cost[1] if cost else 0.0
        line = (f'{program}: its {text_bytes / 1e6:,.0f} MB of text at the {int(speed[column]):,} MB/s that `{chosen}` '
                f'runs alone ({"per record" if column else "per block"}, "The lookup alone") take '
                f'{lookup_s * 1000:,.0f} ms, {lookup_s / reference:.2f} of this run\'s {unit}'
                + (f' ({ms(durable)} ms, the floor\'s {ms(floor)} ms and its one `fdatasync`)' if durable else '')
                + f': the floor that never syncs and the lookup one after the other, as on one thread, make '
                f'{(floor + lookup_s) / reference:.2f} ×')
        if cost:
            line += (f', and with the progress record\'s own {ms(record_s)} ms ("The progress record": its log, the '
                     f'log\'s syncs and the file\'s one sync at the end), {record_s / reference:.2f} of this run\'s '
                     f'{unit}, {(floor + lookup_s + record_s) / reference:.2f} ×; measured {pipe / reference:.2f} ×. '
                     f'Without the record the same run measured {cost[1] / cost[2]:.2f} × the floor of its rows, '
                     'which never syncs, as the run without the record does not.')
        else:
            line += f', measured {pipe / reference:.2f} ×.'
        estimates = []
        for form in forms:
            forced_form = median_of(runs, f'{program}, {form}')
            if forced_form and form in lookup:
                estimate = (floor + text_bytes / (float(lookup[form][column]) * 1e6) + record_s) / reference
                estimates.append(f'`{form}` {estimate:.2f} × (measured {forced_form / reference:.2f} ×)')
        if estimates:
            line += (' Each form forced, the floor and its lookup' + (' and the record' if cost else '')
                     + ' against what it measured: ' + ', '.join(estimates) + '.')
        forced = median_of(runs, f'{program}, {chosen}')
        if forced:
            line += (f' The row of `{chosen}` forced runs the same lookup and measured {forced / reference:.2f} ×: '
                     f'that difference is the noise of this run on this shared machine.')
        if pipe / reference > (floor + lookup_s + record_s) / reference:
            line += (' What a run measures above its estimate is the per-record work the estimate leaves out, the '
                     'lookup running slower in the program than alone (it reads bytes the kernel has just copied and '
                     'shares the processor and its caches with the other builds), and the ranges\' threads writing '
                     'into one file at once (see "Ranges in parallel, in place").')
        else:
            line += (' What a run measures below its estimate is what its ranges\' threads do side by side, their '
                     'lookups, copies and waits overlapping, where the estimate has them one after another on one '
                     'thread (see "Ranges in parallel, in place").')
        why.append(line)
if why:
    add(f'Why the in-place ratios miss where they miss: each thread of the {ranges_here} looks its '
        'bytes up between its own reads and write-backs, so within a range the lookup\'s time adds to the '
        'kernel\'s copies, while the floor is one thread that only copies, and the durable floor then waits '
        'once for the disk'
        + ('; the progress record\'s checksums, its log\'s syncs and the file\'s sync at the end add to both '
           '(see "The progress record").' if record_cost('sorvel') or record_cost('timbel') else '.'))
    add('')
    for line in why:
        add(f'- {line}')
    script_alone = median_of(table, 'script alone')
    for runs, program in ((table, 'sorvel'), (document, 'timbel')):
        pty, pipe = median_of(runs, f'{program}, pseudo-terminal'), median_of(runs, f'{program}, pipe')
        if pty and pipe and script_alone:
            add(f'- {program} under a pseudo-terminal: the row holds the start of `script` itself '
                f'({ms(script_alone)} ms); without it the run is {(pty - script_alone) / pipe:.2f} × its pipe run.')
    if floor_u and sorvel_u and median_of(unchanged, 'cat'):
        add(f'- The table that needs no change: `cat` alone reads it in {median_of(unchanged, "cat") / floor_u:.2f} of '
            f'its floor; sorvel reads it, looks each block over for bytes 128..255 and keeps its per-record '
            f'percent count, and measured {sorvel_u / floor_u:.2f} ×.'
            + (f' Its progress record logs only what is written back, and nothing is: {unchanged_syncs[0]:,} '
               f'`fdatasync` call(s) in a run, {unchanged_syncs[1] * 1000:,.1f} ms in them (`strace -c -w`).'
               if unchanged_syncs else ''))
    cp_alone = median_of(copy, 'cp')
    if cp_t and copy_t and cp_alone:
        add(f'- The copy path against `cp` alone: the recoders make the copy durable before it takes the '
            f'output\'s name, and `cp` does not; the sync of the copy alone, `cp` + `sync` less `cp`, took '
            f'{ms(cp_t - cp_alone)} ms of `cp` + `sync`\'s {ms(cp_t)} ms. Against `cp` and a sync of the copy '
            f'the copy path took {copy_t / cp_t:.2f} ×.')

add('')

# --- the targets of recoding in ranges in parallel and of copying in one
# pass: the shipped programs, and the in-place run without the record
add('## Targets of the ranges in parallel and the copy in one pass')
add('')
add(f'The shipped programs split a file of 8 MiB or more into {ranges_here} on this machine, each '
    'recoded by a thread of its own, and make a copy in one pass (read, looked up, written into the copy). The '
    'floor is one thread reading the file and writing it back (`io_floor`), which never syncs. The threads in '
    'place are judged here without the progress record (`_unrecorded`, the same threads, for the benchmark '
    'only, which does not sync the file either), from the rows of "The progress record", each run from a synced '
    'file; the shipped program in place, with the record, is judged against the durable floor in "Targets of a '
    'change made durable". The shipped copy is that of '
    '"Copies of the large files", and the 1-thread, two-processor and 4-range copy rows are those of "Ranges in '
    'parallel".')
add('')
add('| target | measured | met |')
add('|---|---|---|')
large_file = {'sorvel': 'large table', 'timbel': 'large document'}
warm_limit = {'sorvel': 0.8, 'timbel': 0.7}
for program in ('sorvel', 'timbel'):
    cost = record_cost(program)
    if cost:
        with_t, without_t, floor_r = cost
        add(at_most(f'{program} on the {large_file[program]}, in place, warm, without the record ({threads_here}), '
                    'in times the one-thread floor', without_t / floor_r, warm_limit[program]))
for program in ('sorvel', 'timbel'):
    runs = copy_runs[program]
    cp_sync, copied = median_of(runs, 'cp, then sync of the copy'), median_of(runs, f'{program}, copy')
    if cp_sync and copied:
        add(at_most(f'{program}, a copy of the {large_file[program]}, shipped, in times `cp` + `sync` of the copy',
                    copied / cp_sync, 1.0))
        previous = previous_copy_ratio[program]
        add(at_most(f'{program}, the same copy in times the one-thread copy path of the report before (a kernel '
                    f'copy, then a pass in place over it: {previous:.2f} × `cp` + `sync` there), each taken in its '
                    'own run\'s `cp` + `sync`', copied / cp_sync / previous, 0.65))
    runs = threads_copy_runs[program]
    one, four = median_of(runs, f'{program}, copy, 1 thread'), median_of(runs, f'{program}, copy, 4 threads')
    if one and four:
        add(at_most(f'{program}, a copy of the {large_file[program]} in 4 ranges, in times the same copy in 1 range '
                    'of this run (both in one pass)', four / one, 0.65))
for program in ('sorvel', 'timbel'):
    values = [rss.get((program, kind)) for kind in ('small', 'large', 'copy')]
    present = [v for v in values if v]
    small, large = values[0], values[1]
    if present and small and large:
        # Flat in file size: the 10 MB file and the large one, in place. The
        # copy has no record's pieces and needs less; it is held to the bound.
        ok = abs(large - small) <= 1024 and max(present) < 16 * 1024
        add(f'| {program}: peak memory under 16 MiB (10 MB file in place, large file in place, large file copied) and '
            f'flat in file size (within 1 MiB, the two in place) | {", ".join(f"{v:,} KiB" for v in present)} '
            f'| {verdict(ok)} |')


def cpu_ratio(group, program, many, one):
    """CPU time (user + system) of the row `many` over the row `one`; None when absent."""
    many_cpu, one_cpu = cpu_of(group, f'{program}, {many}'), cpu_of(group, f'{program}, {one}')
    return many_cpu / one_cpu if many_cpu and one_cpu else None


for program in ('sorvel', 'timbel'):
    for group, many, one, what in ((threads_group[program], '4 threads', '1 thread', 'in place'),
                                   (threads_group[program] + '_copy', 'copy, 4 threads', 'copy, 1 thread', 'copy')):
        r = cpu_ratio(group, program, many, one)
        if r:
            add(at_most(f'{program} on the {large_file[program]}, {what}: CPU time (user + system) of 4 threads in times '
                        'that of 1 thread', r, 2.0))
for program in ('sorvel', 'timbel'):
    runs = threads_runs[program]
    two, one = median_of(runs, f'{program}, two processors (taskset)'), median_of(runs, f'{program}, 1 thread')
    if two and one:
        add(at_most(f'{program} on the {large_file[program]}, in place, on two processors (`taskset`, 2 ranges), in '
                    'times the 1-thread run: nothing slower', two / one, 1.0))
add('')

# --- why, each from the rows behind it
beyond = []
for program in ('sorvel', 'timbel'):
    cost = record_cost(program)
    if not cost:
        continue
    with_t, without_t, floor_r = cost
    limit = warm_limit[program]
    group = 'record_table' if program == 'sorvel' else 'record_document'
    line = (f'{program} in place, warm, without the record: the same threads measured {without_t / floor_r:.2f} × '
            'the one-thread floor, and '
            + ('meet the target by their own figures' if without_t / floor_r <= limit
               else f'miss the target by {without_t / floor_r - limit:.2f} × by their own figures'))
    cpu_without, cpu_floor = cpu_of(group, f'{program}, without the record'), cpu_of(group, 'floor')
    if cpu_without and cpu_floor:
        line += (f': their {ms(cpu_without)} ms of CPU time in {ms(without_t)} ms kept {cpu_without / without_t:.1f} '
                 f'processors busy on average, where the floor\'s {ms(cpu_floor)} ms in {ms(floor_r)} ms kept '
                 f'{cpu_floor / floor_r:.1f}')
    beyond.append(line + '. The shipped program, with the record, is judged in "Targets of a change made durable".')
for program in ('sorvel', 'timbel'):
    runs = copy_runs[program]
    cp_alone, cp_sync = median_of(runs, 'cp'), median_of(runs, 'cp, then sync of the copy')
    copied = median_of(runs, f'{program}, copy')
    if not (cp_sync and copied):
        continue
    line = f'{program}, a copy: {copied / cp_sync:.2f} × `cp` + `sync` of the copy'
    if cp_alone:
        line += (f', of whose {ms(cp_sync)} ms the sync, `cp` + `sync` less `cp`, took {ms(cp_sync - cp_alone)} ms: '
                 'the copy too waits for its bytes to reach the disk before it takes its name, however many '
                 'threads wrote them')
    copy_cpu, cp_sync_cpu = cpu_of(copy_group[program], f'{program}, copy'), cpu_of(copy_group[program], 'cp, then sync of the copy')
    if copy_cpu and cp_sync_cpu:
        line += f'; its CPU time {ms(copy_cpu)} ms against `cp` + `sync`\'s {ms(cp_sync_cpu)} ms'
    line += (f'. Against the one-thread copy path of the report before ({previous_copy_ratio[program]:.2f} × `cp` + '
             f'`sync`, a kernel copy and then a pass in place over the copy) that is '
             f'{copied / cp_sync / previous_copy_ratio[program]:.2f} ×')
    runs = threads_copy_runs[program]
    one, four = median_of(runs, f'{program}, copy, 1 thread'), median_of(runs, f'{program}, copy, 4 threads')
    if one and four:
        line += (f'; against this run\'s copy in one range, which is the new one-pass copy on one thread, not the '
                 f'path of the report before, 4 ranges took {four / one:.2f} × ({ms(four)} against {ms(one)} ms)')
    beyond.append(line + '.')
for program in ('sorvel', 'timbel'):
    rows = []
    for group, many, one, what in ((threads_group[program], '4 threads', '1 thread', 'in place'),
                                   (threads_group[program] + '_copy', 'copy, 4 threads', 'copy, 1 thread', 'copy')):
        cpu = read_cpu(group)
        if f'{program}, {many}' in cpu and f'{program}, {one}' in cpu:
            (user_n, system_n), (user_1, system_1) = cpu[f'{program}, {many}'], cpu[f'{program}, {one}']
            where = 'the kernel\'s (system time)' if system_n - system_1 >= user_n - user_1 else 'the program\'s (user time)'
            rows.append(f'{what} 4 threads {ms(user_n + system_n)} ms ({ms(user_n)} + {ms(system_n)}) against '
                        f'1 thread\'s {ms(user_1 + system_1)} ms ({ms(user_1)} + {ms(system_1)}), the added time '
                        f'mostly {where}')
    if rows:
        beyond.append(f'{program}, CPU time: ' + '; '.join(rows) + '.')
for program in ('sorvel', 'timbel'):
    runs = threads_runs[program]
    two, one = median_of(runs, f'{program}, two processors (taskset)'), median_of(runs, f'{program}, 1 thread')
    if two and one:
        beyond.append(f'{program} on two processors: the shipped program under `taskset` splits the file into two '
                      f'ranges, one per processor it may run on, and measured {ms(two)} ms against the 1-thread '
                      f'run\'s {ms(one)} ms, {two / one:.2f} ×.')
if any(rss.get((program, 'large')) for program in ('sorvel', 'timbel')):
    beyond.append(f'Peak memory: each of the {ranges_here} has its own 1 MiB transfer buffer and, in place, the '
                  'batches of the progress record\'s log share 4 MiB more, a batch\'s old bytes read back in 64 KiB '
                  'windows; none of it grows with the file.')
for line in beyond:
    add(f'- {line}')
if beyond:
    add('')

# --- the targets of a change made durable: the shipped programs in place
# against the durable floor, many files in one command against one syncfs or
# cp + sync, and the size of the progress record
folder = read_runs('folder')
folder_busy = read_runs('folder_busy')
folder_copy = read_runs('folder_copy')
tiny_copy = read_runs('tiny_copy')
record_sizes = {name: [int(v) for v in values] for name, values in read_words('record_size.txt').items()}
# The folder's line: files, bytes, tables, memo files, documents.
folder_files = sum(int(v) for v in (folder_sizes.get('folder') or [0, 0, 0, 0, 0])[2:5:2])
tiny_files = int((folder_sizes.get('tiny') or [0])[0])
busy_mibs = int(machine.get('busy_mibs') or 0)
durable_rows = []
for program in ('sorvel', 'timbel'):
    for runs, shipped_label, durable_label_, how, floor_kind in (
            (record_runs[program], f'{program}, with the record', 'durable floor', 'warm', 'durable floor'),
            (cold_runs[program], f'{program}, cold', 'durable floor, cold', 'cold', 'cold durable floor')):
        shipped, durable = median_of(runs, shipped_label), median_of(runs, durable_label_)
        if shipped and durable:
            durable_rows.append(at_most(f'{program} on the {large_file[program]}, in place, {how}, shipped '
                                        f'({threads_here}, with the progress record), in times the {floor_kind}',
                                        shipped / durable, 1.3))
in_folder, folder_floor = median_of(folder, 'sorvel and timbel'), median_of(folder, 'durable floor, one syncfs')
if in_folder and folder_floor:
    durable_rows.append(at_most(f'the folder of {folder_files:,} office files, in place, by one command (sorvel on '
                                '`*.DBF`, then timbel on `*.DOC`), in times its durable floor (every file read and '
                                'written back, then one `syncfs`)', in_folder / folder_floor, 2.0))
busy_folder, busy_floor = median_of(folder_busy, 'sorvel and timbel'), median_of(folder_busy, 'durable floor, one syncfs')
if busy_folder and busy_floor:
    durable_rows.append(at_most(f'the same on a busy machine (another program dirtying a file of its own on the same '
                                f'disk at {busy_mibs} MiB/s through every run), in times the same floor on the same '
                                'busy machine', busy_folder / busy_floor, 5.0))
copied, cp_sync = median_of(folder_copy, 'sorvel and timbel, copies'), median_of(folder_copy, 'cp -r, then sync')
if copied and cp_sync:
    durable_rows.append(at_most('the folder of office files copied into a new folder by the same commands, in times '
                                '`cp -r` and one `sync -f` of the copies', copied / cp_sync, 1.2))
copied, cp_sync = median_of(tiny_copy, 'sorvel, copies'), median_of(tiny_copy, 'cp -r, then sync')
if copied and cp_sync:
    durable_rows.append(at_most(f'{tiny_files:,} tiny tables copied into a new folder by one sorvel command, in times '
                                '`cp -r` and one `sync -f` of the copies', copied / cp_sync, 1.2))
for name, program in (('record_table', 'sorvel'), ('record_document', 'timbel')):
    if name in record_sizes:
        size, written, writes = record_sizes[name][:3]
        durable_rows.append(at_most(f'{program}: the progress record of one in-place run of the '
                                    f'{large_file[program]}, the bytes written into it in per cent of the file\'s '
                                    'size', written / size * 100, 4, '%',
                                    f' ({written:,} bytes in {writes:,} writes, of {size:,})'))
if durable_rows:
    add('## Targets of a change made durable')
    add('')
    add('A change in place that a kill, a crash or a power cut must not leave half made waits for its bytes to '
        'reach the disk before it reports the file done, and keeps a progress record from which a later run '
        'finishes it (see "The progress record"). Its floor is the durable floor (`io_floor --durable`): the file '
        'read and written back, then one `fdatasync`, the least that such a change waits for. The journal floor '
        '(`io_floor --journal`) is what a record that keeps whole old bytes costs: each 8 MiB stretch\'s old bytes '
        'written into a side file and synced before the stretch goes back, then the file synced once. Many files '
        'changed by one command have the floor of one `syncfs` after every file is written back (`io_floor '
        '--syncfs`), and many files copied that of `cp -r` and one `sync -f` of the copies. The in-place rows are '
        'those of "The progress record" (warm) and "From the disk" (cold); the folders\' those of "Many files in '
        'one command"; the record\'s size is summed from one in-place run under `strace -f -ff -y` (each write\'s '
        'returned bytes, of the writes into the `.progress` file).')
    add('')
    add('| target | measured | met |')
    add('|---|---|---|')
    out.extend(durable_rows)
    add('')
    durable_why = []
    for program in ('sorvel', 'timbel'):
        for runs, group, suffix, how in ((record_runs[program], 'record_table' if program == 'sorvel' else
                                          'record_document', '', 'warm'),
                                         (cold_runs[program], cold_group[program], ', cold', 'cold')):
            shipped = median_of(runs, f'{program}, cold' if suffix else f'{program}, with the record')
            without = median_of(runs, f'{program}, without the record{suffix}')
            floor, durable = median_of(runs, f'floor{suffix}'), median_of(runs, f'durable floor{suffix}')
            journal = median_of(runs, f'journal floor{suffix}')
            if not (shipped and durable and floor):
                continue
            line = (f'{program} in place, {how}: with the record {ms(shipped)} ms, {shipped / durable:.2f} × the durable '
                    f'floor ({ms(durable)} ms)')
            if journal:
                line += (f' and {shipped / journal:.2f} × the journal floor ({ms(journal)} ms, which writes every '
                         'old byte into its side file and syncs it a stretch at a time)')
            line += (f'. The durable floor\'s one `fdatasync` takes {ms(durable - floor)} ms over the floor that never '
                     f'syncs ({ms(floor)} ms)')
            if without:
                line += (f'; the run without the record, which syncs nothing, took {ms(without)} ms, and the record '
                         f'adds {ms(shipped - without)} ms to it: its log, the log\'s syncs and the file\'s one sync at '
                         'the end together')
            syncs = record_syncs[program]
            if syncs and not suffix and syncs[0] > 1:
                calls, seconds = syncs
                covered = records * record_bytes if program == 'sorvel' else doc_bytes * 63 // 64
                line += (f'. One run under `strace -f -c -w`: {calls:,} `fdatasync` calls, one for each batch of the '
                         f'log and one for the file at the end, so {calls - 1:,} batches of '
                         f'{covered / (calls - 1) / 1024:,.0f} KiB written back on average, {seconds * 1000:,.0f} ms '
                         f'in them{" summed over the threads, which wait side by side" if shipped_ranges > 1 else ""}')
            durable_why.append(line + '.')
    one_each = median_of(folder, 'durable floor, a sync a file')
    unrecorded = median_of(folder, 'without the record')
    if in_folder and folder_floor:
        line = (f'The folder in place: {ms(in_folder)} ms for its {folder_files:,} files, '
                f'{in_folder / folder_files * 1000:,.2f} ms a file, against {ms(folder_floor)} ms for the floor with one '
                '`syncfs`')
        if one_each:
            line += (f' and {ms(one_each)} ms for the floor that syncs each file on its own ({one_each / folder_floor:.2f} '
                     '× the one `syncfs`: what a change that makes each file durable before it reports it done pays '
                     f'for that alone, {(one_each - folder_floor) / folder_files * 1000:,.2f} ms a file)')
        if unrecorded:
            line += (f'; without the record the programs took {ms(unrecorded)} ms and synced nothing, so the records '
                     f'and the syncs of each file take {ms(in_folder - unrecorded)} ms, '
                     f'{(in_folder - unrecorded) / folder_files * 1000:,.2f} ms a file')
        durable_why.append(line + '.')
    if busy_folder and busy_floor and in_folder and folder_floor:
        busy_each = median_of(folder_busy, 'durable floor, a sync a file')
        durable_why.append(
            f'On the busy machine the floor with one `syncfs` took {ms(busy_floor)} ms, {busy_floor / folder_floor:.2f} × '
            'its quiet run: its `syncfs` writes back whatever the other program has left dirty too'
            + (f'; the floor that syncs each file {ms(busy_each)} ms ({busy_each / one_each:.2f} × its quiet run)'
               if busy_each and one_each else '')
            + f'; the programs {ms(busy_folder)} ms, {busy_folder / in_folder:.2f} × their quiet run.')
    for runs, label, what, count in ((folder_copy, 'sorvel and timbel, copies', 'The folder copied', folder_files),
                                     (tiny_copy, 'sorvel, copies', 'The tiny tables copied', tiny_files)):
        copied, cp_sync, cp_alone = median_of(runs, label), median_of(runs, 'cp -r, then sync'), median_of(runs, 'cp -r')
        if copied and cp_sync and count:
            durable_why.append(
                f'{what}: {ms(copied)} ms, {copied / count * 1000:,.2f} ms a file, against `cp -r` and one '
                f'`sync -f`\'s {ms(cp_sync)} ms ({cp_sync / count * 1000:,.2f} ms a file)'
                + (f' and `cp -r` alone\'s {ms(cp_alone)} ms' if cp_alone else '')
                + '; the copies of files of up to 4 MiB in all (a table with its memo file too) are renamed in '
                'batches of up to 256 files, three `syncfs` a batch (the temporary files and the batch\'s pending '
                'record, then the renames, then the record\'s removal), so what is left over `cp -r` + `sync -f` is '
                'each file\'s own work: a temporary file created, checked and renamed, the input\'s companions '
                'looked for, the file locked.')
    for line in durable_why:
        add(f'- {line}')
    if durable_why:
        add('')

# --- the runs
large_files = (('sorvel', 'the large table', table_bytes), ('timbel', 'the large document', doc_bytes))


def program_table(program, what, size, group, runs, reference, column='× floor'):
    """'PROGRAM on WHAT:' and the timing table of its runs, the last column
    headed `column`; False when there are no runs."""
    if not runs:
        return False
    add(f'{program} on {what}:')
    add('')
    add(timing_table(group, runs, size, reference).replace('× floor', column))
    add('')
    return True


def in_place_section(title, group, runs, size, program, others, remark=''):
    add(f'## {title}, in place')
    add('')
    add(timing_table(group, runs, size, 'floor'))
    add('')
    reference = median_of(runs, f'{program}, pipe')
    if reference:
        add(f'The other commands on the same file, in times the time of {program} with its console to a pipe: '
            f'{relative_times(runs, others, reference)}.{remark}')
        add('')


in_place_section('The table', 'table', table, table_bytes, 'sorvel', ('cp', 'cat'))
if copy:
    add('## The copy path')
    add('')
    add('A copy is written under a temporary name in one pass: the bytes to recode are read from the input, '
        'looked up and written into the copy, the bytes between them (a header, a document\'s formatting after '
        'its text) are copied in the kernel (`copy_file_range`), and the input\'s holes stay holes '
        '(`SEEK_DATA`, `SEEK_HOLE`); then the copy is made durable (`fsync`) and renamed onto the output, so '
        'that a crash leaves the old output or the whole new one. Timed alone through timbel on a document as '
        'large as the table whose text is empty (its end of text at byte 128), so that nothing is looked up and '
        'the whole copy is the kernel\'s; each run starts with no output there. `cp` makes no promise of '
        'durability; `sync COPY.DOC` after it writes the copy to the disk as the recoders do.')
    add('')
    add(timing_table('copy', copy, table_bytes, 'cp').replace('× floor', '× cp'))
    add('')
in_place_section('The document', 'document', document, doc_bytes, 'timbel', ('tr', 'cp', 'cat'))

if cold_runs['sorvel'] or cold_runs['timbel']:
    add('## From the disk: the page cache dropped')
    add('')
    add('Each run starts with the file on the disk alone: before it (untimed) `drop_cache` syncs the file '
        '(`fsync`) and drops its pages from the page cache (`posix_fadvise` `POSIX_FADV_DONTNEED`), so the run '
        'reads every byte from the disk. The commands are those of "The progress record": the three floors, the run '
        f"without the record and the shipped program. {machine.get('cold_runs', '?')} timed runs after one warm-up "
        'run; the file is warmed again after them.')
    add('')
    for program, what, size in large_files:
        runs = cold_runs[program]
        if not program_table(program, what, size, cold_group[program], runs, 'floor, cold'):
            continue
        warm_floor = median_of(table if program == 'sorvel' else document, 'floor')
        cold_floor = median_of(runs, 'floor, cold')
        if warm_floor and cold_floor:
            add(f'The cold floor took {cold_floor / warm_floor:.2f} × the warm floor of "{"The table" if program == "sorvel" else "The document"}, in place"'
                + (': reading this disk cost no more than reading the page cache, so on this machine the cold rows '
                   'say little about a slow disk; what they show is the run without the pages it would rewrite '
                   'already in memory.' if cold_floor <= 1.1 * warm_floor else '.'))
            add('')
if copy_runs['sorvel'] or copy_runs['timbel']:
    add('## Copies of the large files')
    add('')
    add('The recoded copy into a new file against `cp` and against `cp` with a `sync` of the copy, which makes the '
        'copy durable as the recoders do before the copy takes its name. Each run starts with the source clean and '
        f"in the page cache and no copy there. {machine.get('cold_runs', '?')} timed runs after one warm-up run. "
        f'The recoders\' copy goes in one pass, in {ranges_here} in parallel here: each range\'s thread '
        'reads its blocks from the input, looks them up and writes them into the copy, the bytes between the '
        'blocks going by the kernel\'s copy; then the copy is synced and takes its name. What it takes above `cp` '
        'is that pass through the program and the sync, which `cp` + `sync` pays too.')
    add('')
    for program, what, size in large_files:
        program_table(program, what, size, copy_group[program], copy_runs[program], 'cp, then sync of the copy',
                      '× cp + sync')

if threads_runs['sorvel'] or threads_runs['timbel']:
    add('## Ranges in parallel, in place')
    add('')
    add('The in-place run with the file split into 1, 2 and 4 ranges, each recoded by a thread of its own: '
        '`sorvel_ranges` and `timbel_ranges` are the programs\' own code with the count of ranges forced, the '
        'progress record kept. The shipped programs take one range per processor they may run on, at most four '
        f'({shipped_ranges} here); the two-processor row is the shipped program under `taskset` on two processors, '
        'which it splits into two ranges. Each run starts from a file with nothing of it left to write back '
        '(`sync FILE`, untimed), as in "The progress record". '
        f"{machine['runs']} timed runs after {machine['warmup']} warm-up run(s).")
    add('')
    for program, what, size in large_files:
        runs = threads_runs[program]
        if not program_table(program, what, size, threads_group[program], runs, 'floor'):
            continue
        one, one_cpu = median_of(runs, f'{program}, 1 thread'), cpu_of(threads_group[program], f'{program}, 1 thread')
        others = [label for label in (f'{program}, 2 threads', f'{program}, 4 threads',
                                      f'{program}, two processors (taskset)') if label in runs]
        if one and others:
            line = (f'In times the 1-thread run: {relative_times(runs, others, one)}'.replace(f'{program}, ', '')
                    + '.')
            cpu = [(label, cpu_of(threads_group[program], label)) for label in others]
            cpu = [f'{label.replace(f"{program}, ", "")} {value / one_cpu:.2f} ×' for label, value in cpu
                   if value and one_cpu]
            if cpu:
                line += ' CPU time (user + system) in times the 1-thread run\'s: ' + ', '.join(cpu) + '.'
            add(line)
            add('')
if threads_copy_runs['sorvel'] or threads_copy_runs['timbel']:
    add('## Ranges in parallel, copies')
    add('')
    add('The recoded copy of the large files in one range and in four, each on a thread of its own, against `cp` '
        'and a `sync` of the copy; each run starts with the source clean and in the page cache and no copy there. '
        f"{machine.get('cold_runs', '?')} timed runs after one warm-up run.")
    add('')
    for program, what, size in large_files:
        runs = threads_copy_runs[program]
        group = threads_group[program] + '_copy'
        if not program_table(program, what, size, group, runs, 'cp, then sync of the copy', '× cp + sync'):
            continue
        one, four = median_of(runs, f'{program}, copy, 1 thread'), median_of(runs, f'{program}, copy, 4 threads')
        one_cpu, four_cpu = cpu_of(group, f'{program}, copy, 1 thread'), cpu_of(group, f'{program}, copy, 4 threads')
        if one and four:
            add(f'Four ranges took {four / one:.2f} × the time of one'
                + (f' and {four_cpu / one_cpu:.2f} × its CPU time' if one_cpu and four_cpu else '') + '.')
            add('')

if record_cost('sorvel') or record_cost('timbel'):
    add('## The progress record')
    add('')
    add('A file changed in place has a progress record beside it (`.lt~NAME.progress`), from which a later run '
        'finishes a change that a kill, a crash or a power cut cut short. The record is a log of checksums: before '
        'recoded bytes go back into the file, it holds a 32-bit checksum of each 512-byte piece they cover (the '
        'unit a power cut keeps or loses whole) as it is and as it will be, 8 bytes for each 512 written back. '
        'Each range\'s thread holds its write-backs until its batch is full (the batches of all lanes share 4 '
        'MiB); the batch\'s old bytes are read back for their checksums, its log pages are written into the record '
        'and synced (`fdatasync`), its bytes written back and their write-back to the disk started '
        '(`sync_file_range`). The file is synced once, at the end; the record is then removed and its folder '
        'synced. A later run tells from the file\'s content which pieces are old and which new, and writes the '
        'old ones. A group of records (sorvel) or a block of text (timbel) in which no byte changes logs nothing.')
    add('')
    add('What that costs is measured below: the same in-place run of the shipped program (with the record) and of '
        'its `_unrecorded` build (without it, for the benchmark only, which syncs nothing either), both in '
        f'{ranges_here} on this machine, and three floors: the floor that never syncs, the durable floor (the same, '
        'then one `fdatasync`) and the journal floor (each 8 MiB stretch\'s old bytes written into a side file and '
        'synced before the stretch goes back, the file synced once at the end: what a record that keeps whole old '
        'bytes costs). Each run starts from a file with nothing of it left to write back (`sync FILE` before it, '
        'untimed), so that a run waits for its own writes alone, as in every in-place table of this report.')
    add('')
    # size: the file's; covered: the bytes written back (the records, the
    # document's text).
    for program, what, size, covered in (('sorvel', 'the large table', table_bytes, records * record_bytes),
                                         ('timbel', 'the large document', doc_bytes, doc_bytes * 63 // 64)):
        cost = record_cost(program)
        if not cost:
            continue
        with_t, without_t, floor_r = cost
        runs = record_runs[program]
        durable, journal = median_of(runs, 'durable floor'), median_of(runs, 'journal floor')
        group = 'record_table' if program == 'sorvel' else 'record_document'
        add(f'{program} on {what}:')
        add('')
        add(timing_table(group, runs, size, 'floor'))
        add('')
        extra = with_t - without_t
        line = f'With the record {with_t / without_t:.2f} × the run without it'
        if durable:
            line += f', {with_t / durable:.2f} × the durable floor'
        if journal:
            line += f' and {with_t / journal:.2f} × the journal floor'
        line += (f'; without it {without_t / floor_r:.2f} × the floor. The record adds {ms(extra)} ms, '
                 f'{extra / floor_r:.2f} of a floor'
                 + (f', where the durable floor\'s one sync adds {ms(durable - floor_r)} ms to the floor' if durable else '')
                 + '.')
        cpu = record_cpu[program]
        cpu_with = cpu.get(f'{program}, with the record')
        cpu_without = cpu.get(f'{program}, without the record')
        if cpu_with and cpu_without:
            user = cpu_with[0] - cpu_without[0]
            system = cpu_with[1] - cpu_without[1]
            if shipped_ranges == 1:
                line += (f' Of it, {ms(user)} ms is more processor time in the program (the checksums of the old and '
                         f'the new bytes and the log\'s pages), {ms(system)} ms more in the kernel (the read back of '
                         f'the old bytes, the log\'s writes and the syncs\' write-back) and the rest, '
                         f'{ms(extra - user - system)} ms, waiting (means of the same runs).')
            else:
                # Several threads: their CPU time is summed over them and
                # is no part of the wall time to take from it.
                line += (f' Its CPU time, summed over the {threads_here} (means of the same runs): '
                         f'{ms(user)} ms more in the program (the checksums of the old and the new bytes and the '
                         f'log\'s pages) and {ms(system)} ms more in the kernel (the read back of the old bytes, the '
                         'log\'s writes and the syncs\' write-back).')
        syncs = record_syncs[program]
        if syncs and syncs[0] > 1:
            calls, seconds = syncs
            batches = calls - 1
            line += (f' One run under `strace -f -c -w`: {calls:,} `fdatasync` calls (one for each batch of the log '
                     f'and one for the file at the end), so {batches:,} batches of '
                     f'{covered / batches / 1024:,.0f} KiB written back on average, {seconds * 1000:,.0f} ms in '
                     f'them{" summed over the threads" if shipped_ranges > 1 else ""}, '
                     f'{seconds / calls * 1000:.2f} ms a call; the record costs {extra / batches * 1000:,.2f} ms '
                     'a batch of wall time.')
        name = 'record_table' if program == 'sorvel' else 'record_document'
        if name in record_sizes:
            record_size, written, writes = record_sizes[name][:3]
            line += (f' The record of one run took {written:,} bytes in {writes:,} writes, '
                     f'{written / record_size * 100:.2f} % of the file\'s {record_size:,} bytes '
                     f'({written / (covered / 512):.1f} bytes for each 512 written back, the header page included).')
        add(line)
        add('')
    add('Where the cost lands: the log is small, so its bytes cost little to write; what it costs is its syncs, '
        'one a batch, each a wait for the disk, and the old bytes read back for their checksums, where the '
        'durable floor waits for the disk once. The journal floor writes every byte twice, into the side file '
        'and then into the file, and waits a stretch at a time: that is what a record keeping whole old bytes '
        'would cost. On tmpfs the same syncs return at once. A run that must not pay for the record can copy '
        '(`outfile`), whose temporary file is its own record.')
    add('')

if folder or folder_busy or folder_copy or tiny_copy:
    add('## Many files in one command')
    add('')
    folder_bytes = int((folder_sizes.get('folder') or [0, 0])[1])
    tiny_bytes = int((folder_sizes.get('tiny') or [0, 0])[1])
    add(f'The folder of office files of "Machine and data", {folder_files:,} files, recoded in place by one command '
        'line (sorvel on `*.DBF`, its memo files with their tables, then timbel on `*.DOC`), and copied into a new '
        f'folder by the same commands; and {tiny_files:,} tiny tables copied into a new folder by one sorvel. '
        f"{machine.get('folder_runs', '?')} timed runs after one warm-up run (the tiny tables "
        f"{machine.get('tiny_runs', '?')} without one). Each run in place starts with the folder\'s files synced, "
        'one `fsync` a file (untimed); each copy with an empty output folder and the last one\'s removal on the '
        'disk (`sync -f`, untimed). The floor with one `syncfs` reads and writes back every file, then syncs their '
        'file system once; the floor with a sync a file syncs each file after its write-back instead.')
    add('')
    # Each table's caption, size, reference row, and the heading of one of
    # its ratio columns, the old and the new.
    for group, runs, caption, size, reference, (old, new) in (
            ('folder', folder, f'In place ({folder_bytes / 1e6:,.0f} MB):', folder_bytes, 'floor',
             ('× durable floor', '× one syncfs')),
            ('folder_busy', folder_busy,
             f'In place on a busy machine: `busy_writer` rewrites a file of its own of 256 MiB on the same disk at '
             f'{busy_mibs} MiB/s through every run, floors and programs alike, and never syncs it; it started a few '
             'seconds before the first run, so that its pages are dirty as they stay.', folder_bytes,
             'durable floor, one syncfs', ('× floor', '× one syncfs')),
            ('folder_copy', folder_copy, 'Copied into a new folder:', folder_bytes, 'cp -r, then sync',
             ('× floor', '× cp -r + sync')),
            ('tiny_copy', tiny_copy, f'{tiny_files:,} tiny tables ({tiny_bytes / 1e6:,.1f} MB) copied into a new '
             'folder:', tiny_bytes, 'cp -r, then sync', ('× floor', '× cp -r + sync'))):
        if not runs:
            continue
        add(caption)
        add('')
        add(timing_table(group, runs, size, reference).replace(old, new))
        add('')
if unchanged:
    add('## A table whose text needs no change')
    add('')
    add(f'As large as the table above ({records:,} records), its character fields of ASCII letters alone: '
        '`BENCH.COD` keeps bytes 0..127, so no byte changes and nothing needs writing back. Its floor still '
        'reads and writes every byte; `cat` only reads.')
    add('')
    add(timing_table('unchanged', unchanged, table_bytes, 'floor'))
    add('')
if memo:
    sizes_path = os.path.join(results_dir, 'memo_sizes.txt')
    with open(sizes_path) as f:
        memo_table_bytes, memo_file_bytes = (int(v) for v in f.read().split())
    add('## A table with a memo file')
    add('')
    add(f"A dBASE III table of {int(machine['memo_records']):,} records ({memo_table_bytes / 1e6:,.0f} MB) with a "
        f'memo field, each record pointing to a memo of 400 to 1,400 bytes of text in its `.DBT` '
        f'({memo_file_bytes / 1e6:,.0f} MB). The floor is the I/O floor of both files, one after the other; the '
        'durable floor writes both back and syncs each once. Each run starts from the two files synced.')
    add('')
    add(timing_table('memo', memo, memo_table_bytes + memo_file_bytes, 'floor'))
    add('')
if memo_nomark:
    with open(os.path.join(results_dir, 'nomark_sizes.txt')) as f:
        nomark_table_bytes, nomark_file_bytes = (int(v) for v in f.read().split())
    add('## A memo file whose memos have no end mark')
    add('')
    add(f"A dBASE III table of {int(machine['nomark_records']):,} records ({nomark_table_bytes / 1e6:,.0f} MB) with a "
        'memo field, each record pointing to its own memo of 1,024 bytes of text without a 0x1A, which fills its two '
        f'blocks of the `.DBT` ({nomark_file_bytes / 1e6:,.0f} MB): the next memo begins in the next block, and each '
        "memo's text ends there. The floor is the I/O floor of both files, one after the other; the durable floor "
        'writes both back and syncs each once. Each run starts from the two files synced.')
    add('')
    add(timing_table('memo_nomark', memo_nomark, nomark_table_bytes + nomark_file_bytes, 'floor'))
    add('')
    floor_n = median_of(memo_nomark, 'floor')
    sorvel_n = median_of(memo_nomark, 'sorvel, pipe')
    durable_n = median_of(memo_nomark, 'durable floor')
    if floor_n and sorvel_n and floor_m and sorvel_m:
        add(f'sorvel takes {sorvel_n / floor_n:.2f} × its floor here, and {sorvel_m / floor_m:.2f} × on the memo file '
            'with end marks above'
            + (f'; {sorvel_n / durable_n:.2f} × and {sorvel_m / durable_m:.2f} × their durable floors'
               if durable_n and durable_m else '') + '.')
        add('')
if lookup:
    add('## The lookup alone')
    add('')
    add('`translate_speed speed`: each form over a megabyte of the benchmark\'s text in memory, 64 times, the best '
        'of 7 rounds, in MB/s of bytes looked up: once over the whole megabyte as timbel calls it, once per '
        'record\'s 190 bytes of character fields as sorvel calls it (211-byte records), then both again over '
        'ASCII text, which the `_upper` forms pass over.')
    add('')
    add('| form | block MB/s | records MB/s | ASCII block MB/s | ASCII records MB/s |')
    add('|---|---:|---:|---:|---:|')
    for form, values in lookup.items():
        add(f'| `{form}`{" (chosen)" if form == chosen else ""} | ' + ' | '.join(f'{int(v):,}' for v in values) + ' |')
    add('')
if guess:
    add('## The code page guess')
    add('')
    add('`guess_speed`: the guess of `--which` and of the question before a run, over the benchmark\'s Lithuanian '
        'text in CP775, the best of 5 rounds; a run judges a file by at most 65536 bytes of its text.')
    add('')
    add('| text bytes | texts/s | MB/s |')
    add('|---:|---:|---:|')
    for size, values in guess.items():
        add(f'| {int(size):,} | {int(values[0]):,} | {values[1]} |')
    add('')
profiles = [(program, os.path.join(results_dir, f'profile_{program}.txt')) for program in ('sorvel', 'timbel')]
profiles = [(program, path) for program, path in profiles if os.path.exists(path)]
if profiles:
    add('## Where the time goes')
    add('')
    add('`perf record -e cpu-clock` of one in-place run with the form chosen, user and kernel time together; the '
        'functions with the largest shares of the samples.')
    add('')
    for program, path in profiles:
        add(f'{program} (the large {"table" if program == "sorvel" else "document"}):')
        add('')
        add('```')
        with open(path) as f:
            add(f.read().rstrip('\n'))
        add('```')
        add('')

add('## The table against other tools')
add('')
add('Each makes a recoded copy of the same table; ogr2ogr and python3-dbf recode from CP775 to Windows-1257, '
    'sorvel through `BENCH.COD`, which does the same to this text (the three outputs differ only in header bytes).')
add('')
add('| command | median s | min–max s | records/s | µs per record | × sorvel |')
add('|---|---:|---:|---:|---:|---:|')
for label, (median, _, low, high) in peers.items():
    group = {'sorvel, copy': 'peer_sorvel', 'ogr2ogr': 'peer_ogr2ogr', 'python3-dbf': 'peer_python_dbf'}[label]
    add(f'| {label}: `{commands.get((group, label), label)}` | {median:,.3f} | {low:,.3f}–{high:,.3f} '
        f'| {peer_records / median:,.0f} | {median / peer_records * 1e6:,.2f} | {ratio(median, peer_sorvel):,.0f} |')
add('')

add('## What the percent display costs')
add('')
console = []
for runs, program, size in ((table, 'sorvel', table_bytes), (document, 'timbel', doc_bytes)):
    null_t = median_of(runs, f'{program}, /dev/null')
    pipe_t = median_of(runs, f'{program}, pipe')
    pty_t = median_of(runs, f'{program}, pseudo-terminal')
    script_t = median_of(table, 'script alone')
    if null_t and pipe_t:
        line = f'- {program}: /dev/null {ms(null_t)} ms, pipe {ms(pipe_t)} ms'
        if pty_t:
            line += f', pseudo-terminal {ms(pty_t)} ms (`script` alone takes {ms(script_t or 0)} ms)'
        console.append(line + '.')
console_bytes = {program: int(values[0]) for program, values in read_words('console.txt').items() if values}
add('Each program writes an update only when the percent shown changes, so a file of any size gets about a '
    'hundred; the main thread writes it, from the progress of the ranges\' threads summed, and the console is written at a size threshold, before a key is awaited and at the end. Console '
    'output of a whole in-place run (heading, code table line, the file\'s line and its updates): '
    + ', '.join(f'{program} {n:,} bytes' for program, n in console_bytes.items()) + '.')
add('')
out.extend(console)
syscalls = os.path.join(results_dir, 'syscalls.txt')
if os.path.exists(syscalls):
    with open(syscalls) as f:
        total = [line for line in f if line.strip().endswith('total')]
    if total:
        calls = int(total[0].split()[3]) if len(total[0].split()) > 4 else int(total[0].split()[2])
        small_records = 10485760 // record_bytes
        add(f'- System calls of a whole sorvel run on the 10 MB table ({small_records:,} records): {calls:,} in all (strace -c).')
add('')

add('## Peak memory')
add('')
add('| program | 10 MB file, in place | large file, in place | large file, copy |')
add('|---|---:|---:|---:|')
for program in ('sorvel', 'timbel'):
    small, large, copied = rss.get((program, 'small')), rss.get((program, 'large')), rss.get((program, 'copy'))
    add(f'| {program} | {small or 0:,} KiB | {large or 0:,} KiB | {copied or 0:,} KiB |')
add('')
add('Maximum resident set size from `/usr/bin/time -v`; the copy is the recoded copy of the large table '
    '(sorvel) and the large document (timbel) into a new file. Each file here is split into '
    f'{ranges_here}, each with its own 1 MiB transfer buffer; in place the batches of the progress record\'s log '
    'share 4 MiB besides, a batch\'s old bytes read back in 64 KiB windows, and a copy has none of it.')
add('')

add('## Time against file size')
add('')
add('![time against file size](performance.png)')
add('')
sizes = []
with open(os.path.join(results_dir, 'sizes.txt')) as f:
    for line in f:
        part, table_size, doc_size = line.split()
        sizes.append((int(part), int(table_size), int(doc_size)))
add('Each run starts from its files synced (`sync`, untimed); the durable floors sync the file once after its '
    'write-back, the floors never.')
add('')
add('| table MB | floor ms | durable floor ms | sorvel ms | document MB | floor ms | durable floor ms | timbel ms '
    '| tr ms |')
add('|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
with open(os.path.join(results_dir, 'plot.dat'), 'w') as plot:
    plot.write('# table_MB floor_table sorvel document_MB floor_document timbel tr durable_table durable_document '
               '(seconds)\n')
    for part, table_size, doc_size in sizes:
        runs = read_runs(f'size_{part}')
        values = [runs[k][0] for k in ('floor, table', 'sorvel', 'floor, document', 'timbel', 'tr')]
        # A run of the reports before had no durable floors: 0 leaves them out of the plot.
        durable = [runs[k][0] if k in runs else 0.0 for k in ('durable floor, table', 'durable floor, document')]
        plot.write(f'{table_size / 1e6:.1f} {values[0]:.4f} {values[1]:.4f} {doc_size / 1e6:.1f} '
                   f'{values[2]:.4f} {values[3]:.4f} {values[4]:.4f} {durable[0]:.4f} {durable[1]:.4f}\n')
        add(f'| {table_size / 1e6:,.0f} | {ms(values[0])} | {ms(durable[0])} | {ms(values[1])} | {doc_size / 1e6:,.0f} '
            f'| {ms(values[2])} | {ms(durable[1])} | {ms(values[3])} | {ms(values[4])} |')
add('')

notes_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'notes.md')
if os.path.exists(notes_path):
    with open(notes_path) as f:
        add(f.read().rstrip('\n'))
    add('')
if notes:
    add('## Left out in this run')
    add('')
    for note in notes:
        add(f'- {note}')
    add('')

with open(output, 'w') as f:
    f.write('\n'.join(out))
