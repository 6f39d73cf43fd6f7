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


def read_runs(name):
    """Label -> (median, stddev, min, max) in seconds; {} when absent."""
    path = os.path.join(results_dir, name + '.json')
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    return {r['command']: (statistics.median(r['times']), r.get('stddev') or 0.0, min(r['times']), max(r['times']))
            for r in data['results']}


def read_cpu(name):
    """Label -> (mean user, mean system) in seconds, of hyperfine's runs; {} when absent."""
    path = os.path.join(results_dir, name + '.json')
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    return {r['command']: (r.get('user') or 0.0, r.get('system') or 0.0) for r in data['results']}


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


def timing_table(group, runs, size, floor_label):
    floor = runs.get(floor_label, (None,))[0]
    cpu = read_cpu(group)
    lines = ['| command | median ms | σ ms | min–max ms | CPU ms (user + system) | MB/s | × floor |',
             '|---|---:|---:|---:|---:|---:|---:|']
    for label, (median, stddev, low, high) in runs.items():
        command = commands.get((group, label), label)
        user, system = cpu.get(label, (0.0, 0.0))
        lines.append(f'| {label}: `{command}` | {ms(median)} | {ms(stddev)} | {ms(low)}–{ms(high)} '
                     f'| {ms(user + system)} ({ms(user)} + {ms(system)}) '
                     f'| {size / median / 1e6:,.0f} | {ratio(median, floor):.2f} |')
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


def at_most(label, value, limit, unit='×'):
    """A target row 'at most limit': met, or missed by how much."""
    how = verdict(value <= limit)
    if value > limit:
        how += f' by {value - limit:.2f} {unit} ({(value / limit - 1) * 100:.0f} % over)'
    return f'| {label}: at most {limit} {unit} | {value:.2f} {unit} | {how} |'


out = []
add = out.append
add('# Performance of sorvel and timbel')
add('')
add('Recoding is one table lookup per byte, so the bound that counts is the machine\'s: reading a file and '
    'writing the same bytes back in place. These figures set each recoder beside that I/O floor and beside '
    'the tools a user could take instead, in the same hyperfine run, with the page cache warm. Before the '
    'timed runs of a file it is made clean and cached: `sync FILE`, then one untimed `cat FILE > /dev/null`, '
    'as a file read from the disk, so that no run times the kernel\'s write-back of the file just generated. '
    'The cold rows drop the file from the page cache before each run instead. CPU time (user + system, means '
    'of the runs, from hyperfine) stands beside each wall time. The machine '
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
add('- Code table `BENCH.COD`: every byte 128..255 changes; the Lithuanian letters go from CP775 to Windows-1257, '
    'the rest b to 383 − b. `tr` gets the same map as two lists of octal escapes (`$FROM`, `$TO`).')
data_fs = machine.get('data_fs', '?')
if data_fs == 'tmpfs':
    add('- The data files are on tmpfs, in memory: an `fdatasync` returns at once, so the progress record\'s '
        'rows measure its copies and checksums, not a wait for a disk.')
else:
    add(f'- The data files are on {data_fs} on a disk, not on tmpfs: each `fdatasync` waits for the disk, and '
        'the progress record\'s rows hold those waits.')
add(f"- Generated from seed {machine['seed']}. {machine['runs']} timed runs after {machine['warmup']} warm-up run(s) "
    f"({machine['peer_runs']} after one for ogr2ogr and python3-dbf); console output of every command to a pipe "
    'that hyperfine drains, unless the command redirects it.')
add('')

# --- targets
floor_t = median_of(table, 'floor')
sorvel_pipe = median_of(table, 'sorvel, pipe')
floor_d = median_of(document, 'floor')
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

# The limit of each lookup form's in-place run, as a multiple of the floor.
form_limits = {'plain': 2.5, 'avx2': 1.3, 'avx2_upper': 1.3, 'avx512': 1.15}
for runs, program, what, floor in ((table, 'sorvel', 'large table', floor_t), (document, 'timbel', 'large document', floor_d)):
    pipe = median_of(runs, f'{program}, pipe')
    if floor and pipe:
        limit = form_limits.get(chosen, 2.5)
        add(at_most(f'{program} on the {what}, in place, console to a pipe, the form chosen (`{chosen}`), '
                    'in times the floor', pipe / floor, limit))
        for form in forms:
            forced = median_of(runs, f'{program}, {form}')
            if forced and form in form_limits:
                add(at_most(f'{program}, form `{form}` forced, in times the floor', forced / floor, form_limits[form]))
        pty = median_of(runs, f'{program}, pseudo-terminal')
        if pty:
            add(at_most(f'{program} under a pseudo-terminal, in times its pipe run', pty / pipe, 1.1))
floor_u = median_of(unchanged, 'floor')
sorvel_u = median_of(unchanged, 'sorvel, pipe')
if floor_u and sorvel_u:
    add(at_most('sorvel on a table whose text needs no change (as large, ASCII letters), in times its floor',
                sorvel_u / floor_u, 0.7))
floor_m = median_of(memo, 'floor')
sorvel_m = median_of(memo, 'sorvel, pipe')
if floor_m and sorvel_m and floor_t and sorvel_pipe:
    r = (sorvel_m / floor_m) / (sorvel_pipe / floor_t)
    add(at_most('sorvel on a table with a memo file, its ratio to the floor of the two files in times the large '
                "table's ratio", r, 1.1))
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
    if floor and pipe and speed:
        lookup_s = text_bytes / (float(speed[column]) * 1e6)
        # The record's own cost, the record rows' difference, in this run's
        # floors (the record rows' own floor starts each run from a synced
        # file and is slower).
        cost = record_cost(program)
        record_s = cost[0] - cost[1] if cost else 0.0
        record_share = record_s / floor
        line = (f'{program}: its {text_bytes / 1e6:,.0f} MB of text at the {int(speed[column]):,} MB/s that `{chosen}` '
                f'runs alone ({"per record" if column else "per block"}, "The lookup alone") take '
                f'{lookup_s * 1000:,.0f} ms, {lookup_s / floor:.2f} of this run\'s floor: the floor and the lookup '
                f'one after the other make {1 + lookup_s / floor:.2f} ×')
        if cost:
            line += (f', and with the progress record\'s own {ms(record_s)} ms ("The progress record"), '
                     f'{record_share:.2f} of this run\'s floor, '
                     f'{1 + lookup_s / floor + record_share:.2f} ×; measured {pipe / floor:.2f} ×. Without the record the '
                     f'same run measured {cost[1] / cost[2]:.2f} × the floor of its rows.')
        else:
            line += f', measured {pipe / floor:.2f} ×.'
        estimates = []
        for form in forms:
            forced_form = median_of(runs, f'{program}, {form}')
            if forced_form and form in lookup:
                estimate = 1 + text_bytes / (float(lookup[form][column]) * 1e6) / floor + record_share
                estimates.append(f'`{form}` {estimate:.2f} × (measured {forced_form / floor:.2f} ×)')
        if estimates:
            line += (' Each form forced, the floor and its lookup' + (' and the record' if cost else '')
                     + ' against what it measured: ' + ', '.join(estimates) + '.')
        forced = median_of(runs, f'{program}, {chosen}')
        if forced:
            line += (f' The row of `{chosen}` forced runs the same lookup and measured {forced / floor:.2f} ×: '
                     f'that difference is the noise of this run on this shared machine.')
        line += (' What a run measures above its estimate is the per-record work the estimate leaves out, and '
                 'the lookup running slower in the program than alone: it reads bytes the kernel has just '
                 'copied and shares the processor and its caches with the other builds.')
        why.append(line)
if why:
    add('Why the in-place ratios miss where they miss (see "What the floor leaves" below): one thread looks '
        'the bytes up between the kernel\'s copies, so the lookup\'s time adds to the floor\'s'
        + (', and the progress record\'s copies, checksums and syncs add to both (see "The progress record").'
           if record_cost('sorvel') or record_cost('timbel') else '.'))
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
            + (f' It has each group\'s stretch written into the progress record and synced as a table that changes '
               f'does, though no byte of it changes: {unchanged_syncs[0]:,} `fdatasync` calls in a run, '
               f'{unchanged_syncs[1] * 1000:,.0f} ms in them (`strace -c -w`).'
               if unchanged_syncs and unchanged_syncs[0] > 2 else ''))
    if cp_t and copy_t and median_of(copy, 'cp'):
        add('- The copy path against `cp` alone: the recoders make the copy durable before it takes the '
            'output\'s name, and that wait for the disk is most of its time; against `cp` and a sync of the copy '
            'it is at cp speed.')

add('')

# --- the targets of recoding beyond one thread: each against today's
# one-thread recoders, as measured above
add('## Targets beyond one thread')
add('')
add('The targets set for recoding ranges of a file in parallel and copying in one pass, against what today\'s '
    'recoders measure in this run on this machine. Those threaded designs are not built yet: the recoders run '
    'one thread, so there are no rows for 1, 2 and 4 threads, and every value below is the one-thread '
    'program\'s. The floor is the one-thread floor of the same run.')
add('')
add('| target | measured | met |')
add('|---|---|---|')
for program, runs, limit, what in (('sorvel', table, 0.8, 'large table'), ('timbel', document, 0.7, 'large document')):
    floor, pipe = median_of(runs, 'floor'), median_of(runs, f'{program}, pipe')
    if floor and pipe:
        add(at_most(f'{program} on the {what}, in place, warm, in times the floor', pipe / floor, limit))
for program, what in (('sorvel', 'large table'), ('timbel', 'large document')):
    runs = cold_runs[program]
    floor, cold = median_of(runs, 'floor, cold'), median_of(runs, f'{program}, cold')
    if floor and cold:
        add(at_most(f'{program} on the {what}, in place, cold, in times the cold floor', cold / floor, 1.0))
for program, what in (('sorvel', 'large table'), ('timbel', 'large document')):
    runs = copy_runs[program]
    cp_sync, copied = median_of(runs, 'cp, then sync of the copy'), median_of(runs, f'{program}, copy')
    if cp_sync and copied:
        add(at_most(f'{program}, a copy of the {what}, in times `cp` + `sync` of the copy', copied / cp_sync, 1.1))
for program in ('sorvel', 'timbel'):
    values = [rss.get((program, kind)) for kind in ('small', 'large', 'copy')]
    present = [v for v in values if v]
    if len(present) >= 2:
        ok = max(present) - min(present) <= 1024 and max(present) < 16 * 1024
        add(f'| {program}: peak memory under 16 MiB and flat (within 1 MiB: 10 MB file in place, large file in place, '
            f'large file copied) | {", ".join(f"{v:,} KiB" for v in present)} | {verdict(ok)} |')
cpu_today = []
for program, group, label in (('sorvel', 'table', 'sorvel, pipe'), ('timbel', 'document', 'timbel, pipe')):
    cpu = cpu_of(group, label)
    if cpu:
        cpu_today.append(f'{program} {ms(cpu)} ms')
if cpu_today:
    add(f'| CPU time (user + system) at most 2 × today\'s for the same file, in place | today\'s, the reference: '
        f'{", ".join(cpu_today)} for the large file (1.00 ×) | no threaded build to hold to it |')
add('')
unrecorded = []
for program in ('sorvel', 'timbel'):
    cost = record_cost(program)
    if cost:
        unrecorded.append(f'{program} {cost[1] / cost[2]:.2f} × without it and {cost[0] / cost[2]:.2f} × with it')
if unrecorded:
    add('Most of what today\'s in-place runs take above the floor is the progress record\'s: its copies of each '
        'stretch and its two syncs a stretch, which wait for the disk. In the rows of "The progress record" (each run '
        'from a synced file) the programs measured ' + '; '.join(unrecorded) + ', in times the floor of those rows.')
    add('')
add('The copy\'s other target, at most 0.65 × today\'s copy path, has today\'s rows above ("Copies of the large '
    'files") as its reference and nothing yet to compare with them.')
add('')

# --- the runs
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
    add('A copy is made in the kernel (`copy_file_range`) under a temporary name, recoded in place, made durable '
        '(`fsync`) and renamed onto the output, so that a crash leaves the old output or the whole new one. '
        'Timed alone through timbel on a document as large as the table whose text is empty (its end of text '
        'at byte 128), so that nothing is recoded in the copy; each run starts with no output there. `cp` makes '
        'no promise of durability; `sync COPY.DOC` after it writes the copy to the disk as the recoders do.')
    add('')
    add(timing_table('copy', copy, table_bytes, 'cp').replace('× floor', '× cp'))
    add('')
in_place_section('The document', 'document', document, doc_bytes, 'timbel', ('tr', 'cp', 'cat'))

if cold_runs['sorvel'] or cold_runs['timbel']:
    add('## From the disk: the page cache dropped')
    add('')
    add('Each run starts with the file on the disk alone: before it (untimed) `drop_cache` syncs the file '
        '(`fsync`) and drops its pages from the page cache (`posix_fadvise` `POSIX_FADV_DONTNEED`), so the run '
        f"reads every byte from the disk. {machine.get('cold_runs', '?')} timed runs after one warm-up run; the "
        'file is warmed again after them.')
    add('')
    for program, what, size in (('sorvel', 'the large table', table_bytes), ('timbel', 'the large document', doc_bytes)):
        runs = cold_runs[program]
        if not runs:
            continue
        add(f'{program} on {what}:')
        add('')
        add(timing_table(cold_group[program], runs, size, 'floor, cold'))
        add('')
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
        'The recoders\' copy is a copy in the kernel (`copy_file_range`), then a pass over the copy that recodes it '
        'in place, then the sync: the pass, a read and a write back of the copy in the page cache with the lookup '
        'between, is what it takes above `cp` + `sync`.')
    add('')
    for program, what, size in (('sorvel', 'the large table', table_bytes), ('timbel', 'the large document', doc_bytes)):
        runs = copy_runs[program]
        if not runs:
            continue
        add(f'{program} on {what}:')
        add('')
        add(timing_table(copy_group[program], runs, size, 'cp, then sync of the copy').replace('× floor', '× cp + sync'))
        add('')

if record_cost('sorvel') or record_cost('timbel'):
    add('## The progress record')
    add('')
    add('A file changed in place has a progress record beside it (`.lt~NAME.progress`), from which a later run '
        'finishes a change that a kill, a crash or a power cut cut short. Its stretch is up to 8 MiB of the file, '
        'from the first byte a write-back changes on: when a group of records (sorvel) or a block of text '
        '(timbel) writes back bytes outside the stretch the record covers, the file is synced, the present bytes '
        'of the next stretch are streamed from the file into the record through a 1 MiB piece with a checksum, '
        'and the record is synced (`fdatasync`); the write-backs inside the stretch then go without a sync. A '
        'group or block in which no byte changes saves nothing. Each stretch so costs a read of its bytes, a '
        'write of them into the record, the checksum and two syncs.')
    add('')
    add('Why 8 MiB: the syncs are paid per stretch, whatever its size, so a longer stretch pays them fewer times '
        '(a stretch of one transfer group, 1 MiB, paid them eight times as often); its bytes go through a 1 MiB '
        'piece, so the program\'s memory does not grow with it. What grows is the record beside the file, two '
        'slots of a stretch each (at most 18 MiB, less for a smaller file): that is the bound chosen. '
        'What that costs is measured below: the same in-place run of the shipped program (with '
        'the record) and of its `_unrecorded` build (without it, as before there was a record, for the benchmark '
        'only), and their floor. Each run starts from a file with nothing of it left to write back (`sync FILE` '
        'before it, untimed), so that a run with the record waits for its own stretches alone. The floor is slower '
        'here than in the tables above, where each run rewrites pages still dirty from the run before: after the '
        'sync every page it writes is clean again (the tables above sync the file once, before all their runs).')
    add('')
    # size: the file's; covered: the bytes its stretches cover (the records,
    # the document's text).
    for program, what, size, covered in (('sorvel', 'the large table', table_bytes, records * record_bytes),
                                         ('timbel', 'the large document', doc_bytes, doc_bytes * 63 // 64)):
        cost = record_cost(program)
        if not cost:
            continue
        with_t, without_t, floor_r = cost
        group = 'record_table' if program == 'sorvel' else 'record_document'
        add(f'{program} on {what}:')
        add('')
        add(timing_table(group, record_runs[program], size, 'floor'))
        add('')
        extra = with_t - without_t
        line = (f'With the record {with_t / without_t:.2f} × the run without it and {with_t / floor_r:.2f} × the floor; '
                f'without it {without_t / floor_r:.2f} × the floor. The record adds {ms(extra)} ms, '
                f'{extra / floor_r:.2f} of a floor.')
        cpu = record_cpu[program]
        cpu_with = cpu.get(f'{program}, with the record')
        cpu_without = cpu.get(f'{program}, without the record')
        if cpu_with and cpu_without:
            user = cpu_with[0] - cpu_without[0]
            system = cpu_with[1] - cpu_without[1]
            line += (f' Of it, {ms(user)} ms is more processor time in the program (the checksum and the copy of each '
                     f'stretch, `ProgressRecord::stream`), {ms(system)} ms more in the kernel '
                     f'(the read back and the write into the record) and the rest, {ms(extra - user - system)} ms, '
                     'waiting (means of the same runs).')
        syncs = record_syncs[program]
        if syncs and syncs[0] > 2:
            calls, seconds = syncs
            stretches = (calls - 2) // 2
            line += (f' One run under `strace -c -w`: {calls:,} `fdatasync` calls (two a stretch, and one each for '
                     f'the record\'s start and the file\'s end), so {stretches:,} stretches of '
                     f'{covered / stretches / 1024:,.0f} KiB on average, {seconds * 1000:,.0f} ms in them, '
                     f'{seconds / calls * 1000:.2f} ms a call; the record costs {extra / stretches * 1000:,.2f} ms '
                     'a stretch.')
        add(line)
        add('')
    add('Where the cost lands: it is the disk, not the program. Each stretch\'s bytes go to the disk twice (into '
        'the record, then into the file) and the run waits for both, where the floor\'s writes stay in the page '
        'cache and it never waits; on tmpfs the same syncs return at once. A longer stretch would only cut the '
        'two waits of each 8 MiB further, against a larger record beside the file: the bytes written twice stay, '
        'for a power cut leaves the file half written without them. A run that must not pay this can copy '
        '(`outfile`), whose temporary file is its own record.')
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
        f'({memo_file_bytes / 1e6:,.0f} MB). The floor is the I/O floor of both files, one after the other.')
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
        "memo's text ends there. The floor is the I/O floor of both files, one after the other.")
    add('')
    add(timing_table('memo_nomark', memo_nomark, nomark_table_bytes + nomark_file_bytes, 'floor'))
    add('')
    floor_n = median_of(memo_nomark, 'floor')
    sorvel_n = median_of(memo_nomark, 'sorvel, pipe')
    if floor_n and sorvel_n and floor_m and sorvel_m:
        add(f'sorvel takes {sorvel_n / floor_n:.2f} × its floor here, and {sorvel_m / floor_m:.2f} × on the memo file '
            'with end marks above.')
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
    'hundred, and the console is written at a size threshold, before a key is awaited and at the end. Console '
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
    '(sorvel) and the large document (timbel) into a new file.')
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
add('| table MB | floor ms | sorvel ms | document MB | floor ms | timbel ms | tr ms |')
add('|---:|---:|---:|---:|---:|---:|---:|')
with open(os.path.join(results_dir, 'plot.dat'), 'w') as plot:
    plot.write('# table_MB floor_table sorvel document_MB floor_document timbel tr (seconds)\n')
    for part, table_size, doc_size in sizes:
        runs = read_runs(f'size_{part}')
        values = [runs[k][0] for k in ('floor, table', 'sorvel', 'floor, document', 'timbel', 'tr')]
        plot.write(f'{table_size / 1e6:.1f} {values[0]:.4f} {values[1]:.4f} {doc_size / 1e6:.1f} '
                   f'{values[2]:.4f} {values[3]:.4f} {values[4]:.4f}\n')
        add(f'| {table_size / 1e6:,.0f} | {ms(values[0])} | {ms(values[1])} | {doc_size / 1e6:,.0f} '
            f'| {ms(values[2])} | {ms(values[3])} | {ms(values[4])} |')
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
