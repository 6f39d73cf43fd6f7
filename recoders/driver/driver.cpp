#include "driver.h"

#include "block_io.h"
#include "code_table.h"
#include "console.h"
#include "dir_search.h"
#include "failure.h"
#include "file_console.h"
#include "file_lock.h"
#include "file_names.h"
#include "page_check.h"
#include "program_locale.h"
#include "progress_record.h"
#include "ready_tables.h"
#include "reason_lines.h"
#include "standard_options.h"
#include "whole_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace {

// Asked before an existing output that the user named exactly is replaced:
// with an input named exactly too, the names may be what the shell made of
// an unquoted pattern. The whole question is erased after the answer.
constexpr std::string_view replace_question = " - toks failas jau yra, pakeisti ?  (T/N) >";

// Ends the run with one line (names in it escaped on a terminal).
[[noreturn]] void exit_with_line(std::string_view text, const std::string& reason = "")
{
    console_line(text, LineText::with_names);
    write_reason(reason);
    console_exit(exit_failure);
}

// --- the plan

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator<(const Identity& o) const
    {
        return device != o.device ? device < o.device : inode < o.inode;
    }
    bool operator==(const Identity& o) const = default;
};

// The file a name reaches, after symbolic links; nothing when none exists.
std::optional<Identity> identity_of(const std::string& name)
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// The moment a file last changed, as the plan saw it.
struct ChangeTime {
    timespec at{};
    bool operator==(const ChangeTime& o) const { return at.tv_sec == o.at.tv_sec && at.tv_nsec == o.at.tv_nsec; }
};

std::optional<ChangeTime> change_time_of(const std::string& name)
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return std::nullopt;
    return ChangeTime{st.st_ctim};
}

// An input and where it goes: a companion file of a table, or the table.
struct PlannedPart {
    std::string input;
    std::string output; // for a copy
    std::optional<ChangeTime> planned_at; // when the input last changed
};

enum class Placement { in_place, copy };

// One file of the run, as planned before any file is touched.
struct PlannedFile {
    PlannedPart file;
    std::string shown_output;   // written after "->"; empty: nothing
    Placement placement = Placement::in_place;
    bool ask_to_replace = false; // an existing output named exactly
    std::string same_file_as;    // not empty: a link to an earlier input
    std::vector<PlannedPart> companions;
    std::shared_ptr<const Folder> folder; // of the outputs, opened once
};

// How the user named the files: one file exactly, or a pattern.
enum class Naming { exact, pattern };

bool has_wildcard(std::string_view name)
{
    return last_component(name).find_first_of("*?") != std::string::npos;
}

// The outputs claimed so far, by name and by the file they reach.
class OutputClaims {
public:
    // Claims `output` for `input`: the refusal when an earlier input writes
    // it already.
    std::optional<Failure> claim(const std::string& output, const std::string& input)
    {
        const std::string* earlier = nullptr;
        if (auto it = m_by_name.find(output); it != m_by_name.end())
            earlier = &it->second;
        const std::optional<Identity> id = identity_of(output);
        if (id && !earlier)
            if (auto it = m_by_identity.find(*id); it != m_by_identity.end())
                earlier = &it->second;
        if (earlier)
            return Failure{"Klaida - " + *earlier + " ir " + input + " rasytu i ta pati faila " + output};
        m_by_name.emplace(output, input);
        if (id)
            m_by_identity.emplace(*id, input);
        return std::nullopt;
    }

private:
    std::map<std::string, std::string> m_by_name;
    std::map<Identity, std::string> m_by_identity;
};

// The inputs of the run, by name and by identity.
class RunInputs {
public:
    void add(const std::string& name, std::optional<Identity> id)
    {
        m_names.emplace(name, name);
        if (id)
            m_identities.emplace(*id, name);
    }
    // The input (other than `own`) that `output` names or reaches, if any.
    const std::string* other_input(const std::string& output, const std::string& own) const
    {
        if (auto it = m_names.find(output); it != m_names.end() && it->second != own)
            return &it->second;
        if (const std::optional<Identity> id = identity_of(output))
            if (auto it = m_identities.find(*id); it != m_identities.end() && it->second != own)
                return &it->second;
        return nullptr;
    }
    // The first input (in byte order) that is the file `id`.
    const std::string* first_with(const std::optional<Identity>& id) const
    {
        if (!id)
            return nullptr;
        auto it = m_identities.find(*id);
        return it == m_identities.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, std::string> m_names;
    std::map<Identity, std::string> m_identities;
};

Failure refuse_other_input(const std::string& input, const std::string& output)
{
    return Failure{"Klaida - " + input + " rasytu i pradini faila " + output};
}

// True when a copy to `output` would replace an existing file: a regular
// file, or a link to one (or to nothing). A device or FIFO is written
// into, not replaced.
bool would_replace_a_file(const std::string& output)
{
    struct stat st;
    if (lstat(output.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode) && stat(output.c_str(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode);
}

// Claims what a file recoded in place writes: itself and its companions.
std::optional<Failure> claim_in_place(OutputClaims& claims, const PlannedFile& f)
{
    if (auto refused = claims.claim(f.file.input, f.file.input))
        return refused;
    for (const PlannedPart& c : f.companions)
        if (auto refused = claims.claim(c.input, f.file.input))
            return refused;
    return std::nullopt;
}

// Plans the copy of one file to `output` and of its companions beside it:
// the refusal when an output is an input of the run or written by another
// input.
std::optional<Failure> plan_copy(const Recoder& recoder, PlannedFile& f, const std::string& output,
                                 const RunInputs& inputs, OutputClaims& claims, Naming naming)
{
    f.placement = Placement::copy;
    f.file.output = output;
    if (inputs.other_input(output, f.file.input))
        return refuse_other_input(f.file.input, output);
    if (auto refused = claims.claim(output, f.file.input))
        return refused;
    f.ask_to_replace = naming == Naming::exact && would_replace_a_file(output);
    for (PlannedPart& c : f.companions) {
        c.output = recoder.companion_output ? recoder.companion_output(output, c.input)
                                            : companion_output_name(output, c.input);
        // Not even the companion's own input: a copy beside its input
        // under another extension would recode the input's memo file.
        if (inputs.other_input(c.output, std::string()))
            return refuse_other_input(f.file.input, c.output);
        if (auto refused = claims.claim(c.output, f.file.input))
            return refused;
    }
    // A copy takes the files that name the input's code page along.
    if (recoder.find_side_files)
        for (std::string& s : recoder.find_side_files(f.file.input)) {
            PlannedPart side{s, companion_output_name(output, s), change_time_of(s)};
            if (inputs.other_input(side.output, std::string()))
                return refuse_other_input(f.file.input, side.output);
            if (auto refused = claims.claim(side.output, f.file.input))
                return refused;
            f.companions.push_back(std::move(side));
        }
    return std::nullopt;
}

// Plans the outputs of the files: in place or a copy, and the checks that
// no two inputs write one output and no output is another input: the
// refusal when the run must not go on.
std::optional<Failure> plan_outputs(const Recoder& recoder, std::vector<PlannedFile>& plan,
                                    const RunInputs& inputs, const std::string& out_pattern, Naming naming)
{
    OutputClaims claims;
    // Every copy goes into the folder the output pattern names, opened
    // now: a folder swapped for a link later is never followed.
    const std::shared_ptr<const Folder> out_folder = out_pattern.empty() ? nullptr : Folder::of(out_pattern);
    for (PlannedFile& f : plan) {
        if (!f.same_file_as.empty())
            continue;
        f.folder = out_folder;
        const std::string output = out_pattern.empty() ? f.file.input : derive_output_name(out_pattern, f.file.input);
        if (output != f.file.input)
            f.shown_output = output;
        const std::optional<Identity> out_id = identity_of(output);
        // The same file under another name is recoded once, in place.
        const bool in_place = output == f.file.input || (out_id && out_id == identity_of(f.file.input));
        auto refused = in_place ? claim_in_place(claims, f) : plan_copy(recoder, f, output, inputs, claims, naming);
        if (refused)
            return refused;
    }
    return std::nullopt;
}

// Adds to the planned file the files that go with it, noting them as inputs
// of the run: the refusal when they cannot be told.
std::optional<Failure> take_companions(const Recoder& recoder, PlannedFile& f, RunInputs& inputs,
                     std::set<Identity>& companion_ids)
{
    Companions found = recoder.find_companions(f.file.input);
    if (!found.refusal.empty())
        return Failure{found.refusal};
    for (std::string& c : found.names) {
        const std::optional<Identity> id = identity_of(c);
        inputs.add(c, id);
        if (id)
            companion_ids.insert(*id);
        f.companions.push_back({c, {}, change_time_of(c)});
    }
    return std::nullopt;
}

// Takes the matches of the search and forms the whole run, or the line that
// refuses it.
Result<std::vector<PlannedFile>> plan_run(const Recoder& recoder, const std::string& input_pattern,
                                                 const std::vector<std::string>& matches,
                                                 const std::string& out_pattern, Naming naming)
{
    const std::string input_directory = directory_part(input_pattern);
    std::vector<PlannedFile> plan;
    RunInputs inputs;
    std::set<Identity> companion_ids;
    for (const std::string& match : matches) {
        PlannedFile f;
        f.file.input = input_directory + match;
        f.file.planned_at = change_time_of(f.file.input);
        const std::optional<Identity> id = identity_of(f.file.input);
        // The matches come in byte order: the first name of a file is the
        // one it is recoded under.
        if (const std::string* first = inputs.first_with(id))
            f.same_file_as = *first;
        else if (recoder.find_companions)
            if (auto refused = take_companions(recoder, f, inputs, companion_ids))
                return *refused;
        inputs.add(f.file.input, id);
        plan.push_back(std::move(f));
    }
    // A table's memo file that the pattern matched too is done with its
    // table, not as a file of its own.
    std::erase_if(plan, [&companion_ids](const PlannedFile& f) {
        const std::optional<Identity> id = identity_of(f.file.input);
        return id && companion_ids.count(*id) != 0;
    });
    if (auto refused = plan_outputs(recoder, plan, inputs, out_pattern, naming))
        return *refused;
    return plan;
}

// --- the plan's locks

// The name of the code table of the run, as a progress record keeps it.
std::string g_table_name;

// Every file of the plan is opened and locked before the first is changed,
// in the plan's order, and stays locked until the run ends: a second run
// of the same pattern, however the two overlap, finds each file that this
// one holds busy and leaves it, so that no file is recoded twice.
struct PlanLock {
    enum State { locked, busy, not_opened } state = not_opened;
    int fd = -1;
};
std::map<std::string, PlanLock> g_plan_locks;

// The open-file limit raised to the hard limit, for the plan's locks.
void raise_open_file_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// True when the file open on `fd` changed after the plan saw it: another
// run changed it between this run's search and its lock.
bool changed_since_planned(int fd, const PlannedPart& part)
{
    struct stat st;
    return !part.planned_at || fstat(fd, &st) != 0 || !(ChangeTime{st.st_ctim} == *part.planned_at);
}

// Opens and locks one file of the plan: false when the open-file limit ran
// out (that file and those after it are locked when their turn comes). A
// file that changed since the plan saw it counts as held.
bool lock_planned(const PlannedPart& part, bool in_place)
{
    const std::string& name = part.input;
    PlanLock lock;
    lock.fd = open(name.c_str(), (in_place ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (lock.fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            return false;
    } else if (lock_file(lock.fd, in_place ? F_WRLCK : F_RDLCK) == LockResult::held_by_another
               || changed_since_planned(lock.fd, part)) {
        close(lock.fd);
        lock = PlanLock{PlanLock::busy, -1};
    } else {
        lock.state = PlanLock::locked;
    }
    g_plan_locks.emplace(name, lock);
    return true;
}

// Locks every file of the plan, in its order, before the first is changed.
void lock_plan(const std::vector<PlannedFile>& plan)
{
    raise_open_file_limit();
    for (const PlannedFile& f : plan) {
        if (!f.same_file_as.empty())
            continue;
        const bool in_place = f.placement == Placement::in_place;
        if (!lock_planned(f.file, in_place))
            return;
        for (const PlannedPart& c : f.companions)
            if (!lock_planned(c, in_place))
                return;
    }
}

// The folders of the files changed in place, each opened (and its records
// looked for) once in the run.
std::map<std::string, std::shared_ptr<const Folder>> g_record_folders;

// Where the progress record of the file `name` lies: beside the file
// itself, whatever link the name goes through, so that the record is found
// under any name of the file. The folder and the file's name in it.
std::pair<std::shared_ptr<const Folder>, std::string> record_place(const std::string& name)
{
    // A file's place is asked for more than once in a row, as its change or
    // copy is prepared.
    static std::string last_name, last_real;
    if (name != last_name || last_name.empty()) {
        last_real = name;
        if (char* resolved = realpath(name.c_str(), nullptr)) {
            last_real = resolved;
            free(resolved);
        }
        last_name = name;
    }
    const std::string real = last_real;
    const std::string directory = directory_part(real);
    auto& folder = g_record_folders[directory];
    if (!folder)
        folder = Folder::of(real);
    return {folder, last_component(real)};
}

// The files this run changes in place stay locked until it ends: a
// descriptor of each is kept open. Where the open-file limit ran out for
// the plan's locks, the lock of a file ends with its change.
void keep_locked_until_the_end(int fd)
{
    // Reads and writes through it end here; the lock stays with it.
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    (void)kept;
}

// --- acting on one file

// The open files of one recode; all closed when it goes.
class OpenFiles {
public:
    OpenFiles() = default;
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;
    ~OpenFiles() { close_all(); }

    // Opens and locks one more file, through the plan's lock where the plan
    // took one: false, with the line ended by the message, when it cannot
    // be opened or another run holds it.
    bool open_locked(const std::string& name, int flags, short lock_type)
    {
        const auto planned = g_plan_locks.find(name);
        const bool from_plan = planned != g_plan_locks.end() && planned->second.state != PlanLock::not_opened;
        if (from_plan && planned->second.state == PlanLock::busy)
            return held_by_another();
        int fd = from_plan ? fcntl(planned->second.fd, F_DUPFD_CLOEXEC, 0) : open(name.c_str(), flags | O_CLOEXEC);
        if (fd < 0) {
            console_line(". Klaida - negalima atidaryti failo.");
            write_reason(open_reason(name, (flags & O_ACCMODE) != O_RDONLY));
            return false;
        }
        m_fds.push_back(fd);
        m_from_plan.push_back(from_plan);
        if (!from_plan && lock_file(fd, lock_type) == LockResult::held_by_another)
            return held_by_another();
        return true;
    }
    // True for the files whose lock the plan holds to the end of the run.
    bool locked_by_plan(std::size_t i) const { return m_from_plan[i]; }
    RecodeTarget target() const
    {
        RecodeTarget t;
        t.fd = m_fds.empty() ? -1 : m_fds[0];
        t.companion_fds.assign(m_fds.begin() + (m_fds.empty() ? 0 : 1), m_fds.end());
        return t;
    }
    const std::vector<int>& fds() const { return m_fds; }
    // Gives up the files, open, to whoever closes them.
    std::vector<int> release()
    {
        std::vector<int> fds = std::move(m_fds);
        m_fds.clear();
        m_from_plan.clear();
        return fds;
    }
    // Closes every file: false when a close failed (data not written).
    bool close_all()
    {
        bool ok = true;
        for (int fd : m_fds)
            ok = close(fd) == 0 && ok;
        m_fds.clear();
        m_from_plan.clear();
        return ok;
    }

private:
    static bool held_by_another()
    {
        console_line(". Klaida - failas uzimtas kitos programos.");
        return false;
    }
    std::vector<int> m_fds;
    std::vector<bool> m_from_plan;
};

enum class CopyOutcome { complete, failed, interrupted };

// Whole-file copies move this much per call in the kernel: large enough to
// run at the speed of the page cache, small enough that Ctrl-C is seen
// within milliseconds.
constexpr std::size_t kernel_copy_chunk = std::size_t{16} << 20;

// Copies the rest of the input through the kernel where it can, with no
// trip of the data through this program. Nothing when the files do not
// allow it: the copy then goes on through the buffer from where it stands.
std::optional<CopyOutcome> copy_in_kernel(int in_fd, int out_fd)
{
    for (std::size_t calls = 0;; ++calls) {
        if (console_break_requested())
            return CopyOutcome::interrupted;
        ssize_t n = copy_file_range(in_fd, nullptr, out_fd, nullptr, kernel_copy_chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                  || errno == EPERM || errno == EBADF))
            return std::nullopt;
        // A failed read is a disk error too: a shortened copy must never be
        // passed on as complete.
        if (n < 0)
            return CopyOutcome::failed;
        // Files whose size the system does not know (some special file
        // systems) copy nothing here: they are read through the buffer.
        if (n == 0)
            return calls == 0 ? std::nullopt : std::optional(CopyOutcome::complete);
    }
}

// How far the streaming of recoded copies into their devices or FIFOs has
// come, for the percent display.
struct StreamProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Copies the input to the output from their current positions: in the
// kernel where possible, else through the transfer buffer, each block
// counted in `progress` when given.
CopyOutcome copy_contents(int in_fd, int out_fd, StreamProgress* progress = nullptr)
{
    if (auto outcome = copy_in_kernel(in_fd, out_fd))
        return *outcome;
    unsigned char* buffer = transfer_buffer();
    for (;;) {
        if (console_break_requested())
            return CopyOutcome::interrupted;
        ssize_t n = read_stream(in_fd, buffer, transfer_buffer_size);
        if (n < 0 || !write_stream(out_fd, buffer, static_cast<size_t>(n)))
            return CopyOutcome::failed;
        if (progress) {
            progress->done += static_cast<std::uint64_t>(n);
            update_streamed_percent(progress->done, progress->total);
        }
        if (static_cast<size_t>(n) < transfer_buffer_size)
            return CopyOutcome::complete;
    }
}

// Where a copy goes.
enum class OutputKind {
    replaced, // a regular file (or none yet): a temporary copy renamed onto it
    direct,   // a device or a FIFO: the recoded bytes written into it
    rewritten, // a writable file in a folder that takes no new file: the
               // recoded bytes written over it, as cp would (not crash-proof)
    unusable, // a folder, or a name too long
    foreign_link, // another user's link in a shared folder: left alone
};

struct OutputPlace {
    OutputKind kind = OutputKind::unusable;
    std::shared_ptr<const Folder> folder;
    std::string target; // the name in the folder that the copy goes to
};

// Where the copy to `output`, a name in `folder`, goes. An output that is a
// symbolic link to a regular file replaces the file it points to, so the
// link stays a link.
OutputPlace place_output(const std::shared_ptr<const Folder>& folder, const std::string& output)
{
    if (name_too_long(output) || !folder || !folder->is_open())
        return {};
    const std::string name = last_component(output);
    struct stat lst, st;
    if (fstatat(folder->fd(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0)
        return {OutputKind::replaced, folder, name};
    if (S_ISLNK(lst.st_mode)) {
        // Another user's link in a shared folder is never followed: it
        // could lead a copy onto any file the runner may write.
        if (!may_follow_output_link(folder->fd(), lst))
            return {OutputKind::foreign_link, folder, name};
        if (fstatat(folder->fd(), name.c_str(), &st, 0) != 0)
            return {OutputKind::replaced, folder, name}; // a dangling link is replaced
        if (S_ISREG(st.st_mode)) {
            const std::string link = "/proc/self/fd/" + std::to_string(folder->fd()) + "/" + name;
            if (char* resolved = realpath(link.c_str(), nullptr)) {
                const std::string target = resolved;
                free(resolved);
                return {OutputKind::replaced, Folder::of(target), last_component(target)};
            }
            return {};
        }
        lst = st;
    }
    if (S_ISREG(lst.st_mode))
        return {OutputKind::replaced, folder, name};
    if (S_ISDIR(lst.st_mode))
        return {};
    return {OutputKind::direct, folder, name};
}

// Writes the recoded copy into a device or FIFO output, or over an output
// file that it then ends where the copy ends.
bool write_direct(int copy_fd, const OutputPlace& place, StreamProgress& progress)
{
    int out = openat(place.folder->fd(), place.target.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0)
        return false;
    StreamProgress* counted = place.kind == OutputKind::direct ? &progress : nullptr;
    bool ok = lseek(copy_fd, 0, SEEK_SET) == 0 && copy_contents(copy_fd, out, counted) == CopyOutcome::complete;
    if (ok && place.kind == OutputKind::rewritten) {
        const off_t end = lseek(copy_fd, 0, SEEK_CUR);
        ok = end >= 0 && ftruncate(out, end) == 0;
    }
    return close(out) == 0 && ok;
}

// Creates the temporary copy of one part: beside its output, or unnamed for
// a device, or for a writable output file whose folder takes no new file
// (then rewritten in place). False when there is no way to write it.
bool create_copy(OutputUnit& copies, OutputPlace& place, mode_t mode)
{
    if (place.kind == OutputKind::unusable || place.kind == OutputKind::foreign_link)
        return false;
    if (place.kind == OutputKind::direct)
        return copies.create_unnamed(mode) >= 0;
    if (copies.create(place.folder, place.target, mode) >= 0)
        return true;
    struct stat st;
    if ((errno != EACCES && errno != EPERM) || fstatat(place.folder->fd(), place.target.c_str(), &st, 0) != 0
        || !S_ISREG(st.st_mode) || faccessat(place.folder->fd(), place.target.c_str(), W_OK, 0) != 0)
        return false;
    place.kind = OutputKind::rewritten;
    return copies.create_unnamed(mode) >= 0;
}

// A failed copy ends the run.
RecodeResult end_copy_with_disk_error()
{
    write_disk_error();
    return RecodeResult::disk_error;
}

// Why a copy's output could not be created, as its line says it.
RecodeResult cannot_create(const std::string& output, const OutputPlace& place, const OutputUnit& copies)
{
    if (place.kind == OutputKind::foreign_link) {
        console_line(". Klaida - " + output + " yra kito naudotojo nuoroda: failas paliktas.", LineText::with_names);
        return RecodeResult::left_alone;
    }
    if (!copies.refusal().empty()) {
        console_line(" - " + copies.refusal() + ".", LineText::with_names);
        return RecodeResult::left_alone;
    }
    if (errno == EBUSY) {
        console_line(". Klaida - " + output + " uzimtas kitos programos.", LineText::with_names);
        return RecodeResult::left_alone;
    }
    console_line(". Klaida - negalima sukurti failo " + output, LineText::with_names);
    write_reason(output_reason(output));
    return RecodeResult::disk_error;
}

// The parts of a planned file: the file itself, then its companions.
std::vector<const PlannedPart*> parts_of(const PlannedFile& f)
{
    std::vector<const PlannedPart*> parts{&f.file};
    for (const PlannedPart& c : f.companions)
        parts.push_back(&c);
    return parts;
}

// Finishes or removes what a killed run left of the outputs of one file, a
// line for each output that had something: false when an output is left
// alone (another run writes it, or what lies there is not this user's).
bool clear_leftovers_of(const std::vector<const PlannedPart*>& parts, const std::vector<OutputPlace>& places)
{
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (places[i].kind != OutputKind::replaced)
            continue;
        const LeftoversFound found = clear_leftovers(*places[i].folder, places[i].target);
        const std::string& output = parts[i]->output;
        switch (found.what) {
        case Leftovers::none:
            break;
        case Leftovers::finished:
            console_line(output + " - baigtas nutrauktas kopijavimas", LineText::with_names);
            break;
        case Leftovers::removed:
            console_line(output + " - pasalinta nebaigta kopija", LineText::with_names);
            break;
        case Leftovers::busy:
            console_line(output + " - uzimtas kitos programos.", LineText::with_names);
            return false;
        case Leftovers::foreign:
        case Leftovers::newer:
            console_line(output + " - " + found.words + ".", LineText::with_names);
            return false;
        }
    }
    return true;
}

// Copies the parts from `first` on into their temporary copies: false
// after a failed read or write; a Ctrl-C ends the run.
bool copy_parts(const OpenFiles& inputs, const OutputUnit& copies, std::size_t first)
{
    for (std::size_t i = first; i < inputs.fds().size(); ++i) {
        const CopyOutcome outcome = copy_contents(inputs.fds()[i], copies.fds()[i]);
        if (outcome == CopyOutcome::interrupted)
            console_check_break();
        if (outcome != CopyOutcome::complete)
            return false;
    }
    return true;
}

// The changes in place of small files whose ends wait for each other, so
// that a folder of them costs a few syncs in all, not a few for each file:
// their records, their files (open, and locked to the run's end) and the
// bytes they hold. Ctrl-C and the other ending signals stay held while
// changes are held, so that every file reported recoded is.
struct HeldChanges {
    std::vector<std::unique_ptr<ProgressRecord>> records;
    std::vector<int> fds;
    std::size_t bytes = 0;
    // Copies of small files, whole under their temporary names, renamed
    // onto their outputs together.
    std::vector<std::unique_ptr<OutputUnit>> copies;
    // The output each copy is of, as the run names it.
    std::vector<std::string> copy_outputs;
};
HeldChanges g_held;
// Set once the end of held changes failed (its line written): the run then
// ends with the failure status.
bool g_held_failed = false;
constexpr std::size_t most_held_changes = 256;
constexpr std::size_t most_held_bytes = std::size_t{4} << 20;

// Tells that a copy's outputs were left partly renamed: the next run
// finishes the renames.
void write_unfinished_copy(const std::string& output)
{
    console_line(". Klaida - kopija " + output + " nebaigta: ja uzbaigs kitas paleidimas.", LineText::with_names);
}

// Ends the changes held (`completely`: with the last batch's bytes on the
// disk and its records removed, as before anything may end the run), then
// lets the held signals act: false, with the disk error written, when a
// write or a sync failed.
bool end_held_changes(bool completely = true)
{
    console_hold_signals();
    bool ok = g_held.records.empty() || end_together(g_held.records);
    std::size_t mixed = SIZE_MAX;
    ok = (g_held.copies.empty() || OutputUnit::commit_together(g_held.copies, &mixed)) && ok;
    ok = (!completely || sync_removed_records()) && ok;
    for (int fd : g_held.fds)
        ok = close(fd) == 0 && ok;
    const std::string mixed_output = mixed < g_held.copy_outputs.size() ? g_held.copy_outputs[mixed] : "";
    g_held = HeldChanges{};
    if (!ok && !mixed_output.empty())
        write_unfinished_copy(mixed_output);
    else if (!ok)
        write_disk_error();
    g_held_failed = g_held_failed || !ok;
    console_release_signals();
    return ok;
}

// Ends the held changes when their batch is full, or when a signal waits
// to act: false when that end failed.
bool end_held_changes_when_due()
{
    // A held copy's temporary files each take one of the slots that an early
    // end removes (whole_output.h), so they count towards the batch's end.
    std::size_t held = g_held.records.size();
    for (const auto& copies : g_held.copies)
        held += copies->fds().size();
    const bool full = held >= most_held_changes || g_held.bytes >= most_held_bytes;
    if (console_held_signal() != 0 || console_break_requested())
        return end_held_changes();
    return !full || end_held_changes(false);
}

// Sets a small file's copy, whole under its temporary name, aside among
// the held ones. Its bytes wait in its temporary file, not in memory: only
// the count of the held copies bounds their batch.
void hold_copy(std::unique_ptr<OutputUnit>& copies, const std::string& output)
{
    g_held.copies.push_back(std::move(copies));
    g_held.copy_outputs.push_back(output);
}

// Sets the finished change of `files` aside among the held ones when it
// may wait (a small file's, in a run): false when it may not.
bool hold_change(OpenFiles& files, std::unique_ptr<ProgressRecord>& record)
{
    const std::optional<std::size_t> bytes = record->held_change();
    if (!bytes || *bytes > most_held_bytes)
        return false;
    if (g_held.bytes + *bytes > most_held_bytes && !end_held_changes(false))
        return false;
    record->set_aside();
    g_held.records.push_back(std::move(record));
    for (int fd : files.release())
        g_held.fds.push_back(fd);
    g_held.bytes += *bytes;
    return true;
}

// Puts the recoded copies where they go: written into the outputs that are
// written into, then renamed onto the others, all together. A signal
// between two renames acts after the last.
OutputUnit::Committed deliver_copies(std::unique_ptr<OutputUnit>& owned, const std::vector<OutputPlace>& places,
                                     const std::string& output)
{
    OutputUnit& copies = *owned;
    StreamProgress progress;
    for (std::size_t i = 0; i < places.size(); ++i) {
        struct stat st;
        if (places[i].kind == OutputKind::direct && fstat(copies.fds()[i], &st) == 0)
            progress.total += static_cast<std::uint64_t>(st.st_size);
    }
    for (std::size_t i = 0; i < places.size(); ++i)
        if (places[i].kind != OutputKind::replaced && !write_direct(copies.fds()[i], places[i], progress))
            return OutputUnit::Committed::failed;
    console_hold_signals();
    // A small file's copies (a table with its memo file too) are renamed
    // with others, in a few syncs for them all.
    if (copies.may_wait(held_change_limit)) {
        hold_copy(owned, output);
        end_held_changes_when_due(); // a failure ends the run, its line written
        return OutputUnit::Committed::whole;
    }
    const OutputUnit::Committed committed = copies.commit();
    console_release_signals();
    return committed;
}

// The percent display of a copy streamed into a device or FIFO, the plain
// one again on every way out; the line's end only after the streaming.
class StreamedPercent {
public:
    explicit StreamedPercent(bool streamed) : m_on(streamed)
    {
        if (m_on)
            begin_streamed_percent();
    }
    ~StreamedPercent()
    {
        if (m_on)
            end_streamed_percent(StreamEnd::failed);
    }
    StreamedPercent(const StreamedPercent&) = delete;
    StreamedPercent& operator=(const StreamedPercent&) = delete;
    void finish()
    {
        if (m_on)
            end_streamed_percent(StreamEnd::whole);
        m_on = false;
    }

private:
    bool m_on;
};

// The run's umask, read once: nothing in a run changes it.
mode_t current_umask()
{
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// A copy's input that a killed run left half changed in place is not
// copied: its copy would be half recoded, and a copy run only reads its
// input. False, with the line ended, when the input is refused so.
bool input_is_whole(const std::string& input, const OpenFiles& inputs)
{
    const auto [folder, real_name] = record_place(input);
    if (!folder->is_open())
        return true;
    ProgressRecord record;
    switch (record.find_of_file(folder, progress_record_name(real_name), inputs.fds(), ProgressRecord::Look::only)) {
    case ProgressRecord::Found::none:
    case ProgressRecord::Found::failed:
        return true;
    case ProgressRecord::Found::unfinished:
        if (!record.changed_files())
            return true;
        console_line(" - perkodavimas vietoje nebaigtas: pirma ji baikite be rezultato failo vardo.");
        return false;
    case ProgressRecord::Found::foreign:
    case ProgressRecord::Found::newer:
    case ProgressRecord::Found::changed:
        break;
    }
    console_line(" - " + record.refusal() + ".", LineText::with_names);
    return false;
}

// The copies of one planned file, created beside their outputs: nothing,
// with the line ended, when one cannot be.
std::optional<RecodeResult> create_copies(const PlannedFile& f, const OpenFiles& inputs, OutputUnit& copies,
                                          std::vector<OutputPlace>& places)
{
    const std::vector<const PlannedPart*> parts = parts_of(f);
    const mode_t mask = current_umask();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        struct stat st;
        if (fstat(inputs.fds()[i], &st) != 0 || !create_copy(copies, places[i], st.st_mode & 0777 & ~mask))
            return cannot_create(parts[i]->output, places[i], copies);
    }
    return std::nullopt;
}

// Recodes the file itself from its input into its copy, in one pass.
RecodeResult recode_into_copy(const FileRoutine& routine, const PlannedFile& f, const OpenFiles& inputs,
                              const OutputUnit& copies)
{
    RecodeTarget target;
    target.fd = copies.fds()[0];
    target.source_fd = inputs.fds()[0];
    target.name = f.file.input;
    target.companion_fds.assign(copies.fds().begin() + 1, copies.fds().end());
    for (const PlannedPart& c : f.companions)
        target.companion_names.push_back(c.input);
    const RecodeResult recoded = routine.recode_open_file(target);
    if (recoded == RecodeResult::interrupted)
        console_check_break();
    return recoded;
}

// The end of a copy: the copies delivered, and the line that says what a
// failure left.
RecodeResult deliver_and_end(std::unique_ptr<OutputUnit>& copies, const std::vector<OutputPlace>& places,
                             const PlannedFile& f, StreamedPercent& percent, RecodeResult recoded)
{
    switch (deliver_copies(copies, places, f.file.output)) {
    case OutputUnit::Committed::whole:
        percent.finish();
        return recoded;
    case OutputUnit::Committed::failed:
        return end_copy_with_disk_error();
    case OutputUnit::Committed::unfinished:
        break;
    }
    write_unfinished_copy(f.file.output);
    return RecodeResult::disk_error;
}

// Copies one input (and its companions) under temporary names beside the
// outputs, recodes the copies, and renames them onto the outputs when whole.
// The question comes before the copy is made.
RecodeResult copy_and_recode(const FileRoutine& routine, const PlannedFile& f, std::vector<OutputPlace>& places)
{
    OpenFiles inputs;
    for (const PlannedPart* p : parts_of(f))
        if (!inputs.open_locked(p->input, O_RDONLY, F_RDLCK))
            return RecodeResult::left_alone;
    if (!input_is_whole(f.file.input, inputs))
        return RecodeResult::left_alone;
    auto owned = std::make_unique<OutputUnit>();
    OutputUnit& copies = *owned;
    if (const auto refused = create_copies(f, inputs, copies, places))
        return *refused;
    continue_file_line("->" + f.shown_output);

    if (f.ask_to_replace && !ask_confirmation(replace_question, static_cast<int>(replace_question.size()))) {
        console_line(" - paliktas.");
        return RecodeResult::left_alone;
    }
    const FileKind kind = routine.examine_file(inputs.fds()[0]);
    if (kind == FileKind::unreadable)
        return end_copy_with_disk_error();
    if (kind == FileKind::doubtful && !ask_confirmation(routine.question, routine.question_backspaces)) {
        clear_file_line();
        return RecodeResult::done;
    }
    console_flush();
    // The file itself is copied as it is recoded, in one pass, unless it is
    // too short to recode; its companions first, recoded in their copies.
    const bool one_pass = kind != FileKind::too_short;
    struct stat st;
    if (one_pass && (fstat(inputs.fds()[0], &st) != 0 || ftruncate(copies.fds()[0], st.st_size) != 0))
        return end_copy_with_disk_error();
    if (!copy_parts(inputs, copies, one_pass ? 1 : 0))
        return end_copy_with_disk_error();
    // A copy into a device or FIFO is streamed there after it is recoded:
    // its percent display counts both.
    const bool streamed = std::any_of(places.begin(), places.end(),
                                      [](const OutputPlace& p) { return p.kind == OutputKind::direct; });
    StreamedPercent percent(streamed);
    const RecodeResult recoded = one_pass ? recode_into_copy(routine, f, inputs, copies) : RecodeResult::done;
    if (recoded == RecodeResult::disk_error)
        return recoded;
    return deliver_and_end(owned, places, f, percent, recoded);
}

// Tells a file changed in place that no progress record protects: its
// folder takes no new file, or the disk has no room for the record.
constexpr std::string_view unprotected_word = " - neapsaugotas";
constexpr std::string_view interrupted_word = " - baigiamas nutrauktas perkodavimas";

// The end of a change in place: the record removed once every file is
// synced (left for a later run after a failure), the locks kept as asked,
// the files closed, the held signals let act. A run's change of a small
// file (`may_wait`) is held, to end with others; a run's record stays to
// its end unless the file is changed again at once (`keep_record`).
RecodeResult end_in_place_change(RecodeResult result, OpenFiles& files, std::unique_ptr<ProgressRecord>& record,
                                 LockEnd lock_end, bool may_wait, bool keep_record)
{
    if (lock_end == LockEnd::with_the_run)
        for (std::size_t i = 0; i < files.fds().size(); ++i)
            if (!files.locked_by_plan(i))
                keep_locked_until_the_end(files.fds()[i]);
    if (result != RecodeResult::disk_error && may_wait && lock_end == LockEnd::with_the_run
        && hold_change(files, record))
        return end_held_changes_when_due() ? result : RecodeResult::disk_error;
    if (result == RecodeResult::disk_error)
        record->leave();
    else if (!record->finish(keep_record && lock_end == LockEnd::with_the_run)) {
        write_disk_error();
        result = RecodeResult::disk_error;
    }
    if (!files.close_all() && result != RecodeResult::disk_error) {
        write_disk_error();
        result = RecodeResult::disk_error;
    }
    // A signal that waits to end the run finds the run's records removed.
    if (console_held_signal() != 0 || console_break_requested())
        end_held_changes();
    else
        console_release_signals();
    return result;
}

// Finishes a change that a killed run began: the stretch it was writing put
// back, the rest recoded with the code table it was begun with, whatever
// table this run has; no question, and the file is not recoded again by
// that table. The line names a table that is not this run's.
RecodeResult finish_interrupted_change(const FileRoutine& routine, const RecodeTarget& target, OpenFiles& files,
                                       std::unique_ptr<ProgressRecord>& owned, LockEnd lock_end)
{
    ProgressRecord& record = *owned;
    console_write(interrupted_word);
    const bool other_table = record.recorded_table() != code_table();
    if (other_table) {
        console_write(" su kita lentele");
        if (!record.recorded_table_name().empty())
            console_write_data(" " + record.recorded_table_name());
    }
    console_flush();
    console_hold_signals();
    const CodeTable own = code_table();
    // The code pages of the change: this run's table's, or those that the
    // name of the table it was begun with tells (a ready table's).
    const std::optional<TablePages> pages = table_pages();
    if (record.recorded_table() != own)
        set_table_pages(pages_of_code_table(record.recorded_table_name()));
    use_code_table(record.recorded_table());
    RecodeResult result = record.resume() ? routine.recode_open_file(target) : end_with_disk_error();
    use_code_table(own);
    set_table_pages(pages);
    // Its end never waits, and a file changed again at once with this
    // run's table gives up its record now.
    return end_in_place_change(result, files, owned, lock_end, false, !other_table);
}

// Recodes one file in place under its progress record, or finishes the
// change a killed run began; a change begun with another table is
// finished first, and the file then changed with this run's table, so
// that the reverse table always undoes.
RecodeResult change_in_place(const FileRoutine& routine, const std::string& name,
                             const std::vector<std::string>& companions, LockEnd lock_end)
{
    OpenFiles files;
    if (!files.open_locked(name, O_RDWR, F_WRLCK))
        return RecodeResult::left_alone;
    for (const std::string& c : companions)
        if (!files.open_locked(c, O_RDWR, F_WRLCK))
            return RecodeResult::left_alone;
    RecodeTarget target = files.target();
    target.companion_names = companions;
    target.name = name;
    const auto [folder, real_name] = record_place(name);
    const std::string record_name = progress_record_name(real_name);
    auto owned = std::make_unique<ProgressRecord>();
    ProgressRecord& record = *owned;
    switch (folder->is_open() ? record.find_of_file(folder, record_name, files.fds()) : ProgressRecord::Found::none) {
    case ProgressRecord::Found::none:
        break;
    case ProgressRecord::Found::unfinished: {
        const bool other_table = record.recorded_table() != code_table();
        const RecodeResult finished = finish_interrupted_change(routine, target, files, owned, lock_end);
        if (!other_table || finished != RecodeResult::done)
            return finished;
        begin_file_line(name);
        return change_in_place(routine, name, companions, lock_end);
    }
    case ProgressRecord::Found::foreign:
    case ProgressRecord::Found::newer:
    case ProgressRecord::Found::changed:
        console_line(" - " + record.refusal() + ".", LineText::with_names);
        return RecodeResult::left_alone;
    case ProgressRecord::Found::failed:
        return end_with_disk_error();
    }

    const FileKind kind = routine.examine_file(files.fds()[0]);
    if (kind == FileKind::unreadable)
        return end_with_disk_error();
    if (kind == FileKind::too_short)
        return RecodeResult::done;
    if (kind == FileKind::doubtful && !ask_confirmation(routine.question, routine.question_backspaces)) {
        clear_file_line();
        return RecodeResult::done;
    }
    console_flush();
    // A file is finished once its change has begun: Ctrl-C and every other
    // ending signal act when it is whole.
    console_hold_signals();
    RecodeResult result = RecodeResult::done;
    switch (record.start(folder, record_name, files.fds(), code_table(), g_table_name,
                         lock_end == LockEnd::with_the_run)) {
    case ProgressRecord::Started::yes:
        break;
    case ProgressRecord::Started::not_possible:
        console_write(unprotected_word);
        break;
    case ProgressRecord::Started::failed:
        result = end_with_disk_error();
        break;
    }
    if (result == RecodeResult::done)
        result = routine.recode_open_file(target);
    return end_in_place_change(result, files, owned, lock_end, true, true);
}

std::vector<std::string> companion_inputs(const PlannedFile& f)
{
    std::vector<std::string> names;
    for (const PlannedPart& c : f.companions)
        names.push_back(c.input);
    return names;
}

// True when a killed run left a progress record for the file `name`: its
// text is partly recoded, and judged by no guess.
bool has_unfinished_change(const std::string& name)
{
    const auto [folder, real_name] = record_place(name);
    if (!folder->is_open())
        return false;
    const std::string record_name = progress_record_name(real_name);
    struct stat st;
    if (fstatat(folder->fd(), record_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    // A record of a run's files in a folder is named after the first one.
    const std::vector<std::string>& own = folder->own_entries();
    if (std::none_of(own.begin(), own.end(), [](const std::string& e) { return e.ends_with(".progress"); }))
        return false;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    ProgressRecord record;
    const bool named = record.names_file(folder, record_name, fd);
    close(fd);
    return named;
}

// A run that only shows what it would change: --dry-run.
bool g_dry_run = false;

RecodeResult act_on(const Recoder& recoder, const PlannedFile& f)
{
    if (g_dry_run) {
        begin_file_line(f.file.input);
        if (!f.shown_output.empty())
            continue_file_line("->" + f.shown_output);
        return show_dry_run(recoder, f.file.input);
    }
    std::vector<OutputPlace> places;
    if (f.placement == Placement::copy && f.same_file_as.empty()) {
        for (const PlannedPart* p : parts_of(f))
            places.push_back(place_output(f.folder, p->output));
        if (!clear_leftovers_of(parts_of(f), places))
            return RecodeResult::left_alone;
    }
    begin_file_line(f.file.input);
    if (!f.same_file_as.empty()) {
        console_write(" - tas pats failas kaip ");
        console_line(f.same_file_as, LineText::with_names);
        return RecodeResult::done;
    }
    if (!has_unfinished_change(f.file.input) && !confirm_source_page(recoder, f.file.input))
        return RecodeResult::left_alone;
    if (f.placement == Placement::copy)
        return copy_and_recode(recoder.routine, f, places);
    if (!f.shown_output.empty())
        continue_file_line("->" + f.shown_output);
    return change_in_place(recoder.routine, f.file.input, companion_inputs(f), LockEnd::with_the_run);
}

// Acts on every file of the plan in turn, the changes of small files held
// to end together: true when a file was left alone. A disk error or a
// Ctrl-C ends the run, what was reported recoded on the disk first.
bool act_on_plan(const Recoder& recoder, const std::vector<PlannedFile>& plan)
{
    // A question waits for the user, who may end the run there: what is
    // reported recoded is on the disk first.
    before_each_question([] { end_held_changes(); });
    bool some_left_alone = false;
    for (const PlannedFile& f : plan) {
        const RecodeResult result = act_on(recoder, f);
        if (g_held_failed)
            console_exit(exit_failure);
        if (result == RecodeResult::left_alone)
            some_left_alone = true;
        if (result == RecodeResult::interrupted || result == RecodeResult::disk_error) {
            end_held_changes();
            if (result == RecodeResult::interrupted)
                console_check_break();
            console_exit(exit_failure);
        }
    }
    if (!end_held_changes())
        console_exit(exit_failure);
    return some_left_alone;
}

} // namespace

RecodeResult recode_in_place(const FileRoutine& routine, const std::string& name,
                             const std::vector<std::string>& companions, LockEnd lock_end)
{
    return change_in_place(routine, name, companions, lock_end);
}

std::string output_pattern(std::string_view outfile, std::string_view extension)
{
    std::string pattern(outfile);
    if (!pattern.empty() && pattern.back() == '/')
        pattern += '*';
    return with_default_extension(pattern, extension);
}

NameParts split_name(std::string_view name)
{
    NameParts parts;
    parts.directory = directory_part(name);
    std::string_view rest = name.substr(parts.directory.size());
    size_t dot = rest.find('.');
    parts.name = std::string(rest.substr(0, dot));
    if (dot != std::string_view::npos)
        parts.extension = std::string(rest.substr(dot));
    return parts;
}

bool has_unknown_wildcard(std::string_view pattern)
{
    const NameParts parts = split_name(pattern);
    return (parts.name != "*" && has_wildcard(parts.name))
        || (parts.extension != ".*" && has_wildcard(parts.extension));
}

std::string derive_output_name(std::string_view pattern, std::string_view input_name)
{
    NameParts in = split_name(input_name);
    NameParts out = split_name(pattern);
    if (out.name == "*")
        out.name = in.name;
    if (out.extension == ".*")
        out.extension = in.extension;
    return out.directory + out.name + out.extension;
}

std::string companion_output_name(std::string_view output_name, std::string_view companion_name)
{
    const NameParts out = split_name(output_name);
    return out.directory + out.name + split_name(companion_name).extension;
}

void write_disk_error()
{
    console_line(".  Disko klaida.");
}

RecodeResult end_with_disk_error()
{
    // A copy made in one pass stops at a Ctrl-C: that is no disk error.
    if (copy_stopped_by_break())
        return RecodeResult::interrupted;
    write_disk_error();
    return RecodeResult::disk_error;
}

RecodeResult end_recoded()
{
    end_percent_display();
    return RecodeResult::done;
}

namespace {

// Loads the code table that `argument` names (a ready table by its bare
// name where the current folder lacks it) and writes its line; a table that
// cannot be loaded ends the run with its line and the reason.
void load_the_code_table(const char* argument, const std::string& program_path)
{
    const std::string table_file = find_code_table(argument, program_path);
    const Result<std::string> table = read_code_table_file(table_file);
    if (!table)
        exit_with_line(table.failure(), missing_table_reason(argument, program_path));
    console_line(*table, LineText::with_names);
    g_table_name = last_component(code_table_name(table_file));
    // The file the loader read: the name with .COD, found ignoring case.
    const std::string table_cod = code_table_name(table_file);
    set_table_pages(pages_of_code_table(find_existing_file(table_cod).value_or(table_cod)));
}

// A name typed out that only letter-case variants match, several of them:
// which one is meant cannot be told, and the run ends naming them.
void refuse_an_ambiguous_name(const std::string& input_pattern, const std::vector<std::string>& matches)
{
    if (has_wildcard(input_pattern) || matches.size() <= 1)
        return;
    const std::string directory = directory_part(input_pattern);
    std::string line = "Klaida - pradinis failas " + input_pattern + " neaiskus: " + directory + matches[0];
    for (std::size_t i = 1; i < matches.size(); ++i)
        line += " ar " + directory + matches[i];
    exit_with_line(line);
}

} // namespace

int run_recoder(const Recoder& recoder, int argc, char** argv)
{
    // Answered before the console is set up: no title line, no terminal mode.
    // --help names the program as it is typed here, in lower case.
    const std::string help_usage =
        "Usage: " + std::string(recoder.name) + std::string(recoder.usage.substr(recoder.usage.find(' ')));
    if (auto answered = answer_standard_option(argc, argv, recoder.name, help_usage, recoder.help))
        return *answered;
    if (argc > 1 && std::string_view(argv[1]) == "--which")
        return report_pages(recoder, argc, argv);
    // --dry-run: the run planned as ever, and each file's changes shown.
    if (argc > 1 && std::string_view(argv[1]) == "--dry-run") {
        g_dry_run = true;
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    // The recoders write their bytes as they are, whatever the locale; a
    // locale named but not installed is still told of, as by every program.
    set_up_program_locale(LC_CTYPE, Language::lithuanian);
    console_open(KeyInput::single_keys);
    // A file-size limit must end a copy with the disk error, not kill the run.
    signal(SIGXFSZ, SIG_IGN);

    console_line_end();
    console_write(recoder.title);
    console_line_end();
    // An empty word names no file: with its default extension it would
    // name the hidden ".DBF" (or ".COD"), and as an output create it.
    if (argc < 3 || std::any_of(argv + 1, argv + std::min(argc, 4), [](const char* a) { return *a == '\0'; }))
        exit_with_line(recoder.usage);
    // More words than the usage has: a pattern that the shell expanded.
    if (argc > 4)
        exit_with_line("Klaida - per daug argumentu: sablona rasykite kabutese, pvz. '*"
                       + std::string(recoder.default_extension) + "'");

    load_the_code_table(argv[1], own_program_path(argv[0]));

    const std::string input_pattern = with_default_extension(argv[2], recoder.default_extension);
    // An output that names an existing folder is that folder, as for cp.
    const std::string outfile = argc > 3 ? folder_as_named(argv[3]) : "";
    const std::string out_pattern = argc > 3 ? output_pattern(outfile, recoder.default_extension) : "";
    // The programs' own hidden files (temporary copies, pending and
    // progress records) are never recoded, nor written over by a copy.
    if (is_own_file_name(input_pattern))
        exit_with_line("Klaida - " + input_pattern + " yra programos darbinis failas");
    if (has_unknown_wildcard(out_pattern) || (!out_pattern.empty() && is_own_file_name(out_pattern)))
        exit_with_line("Klaida - netinkamas rezultato failo vardas " + out_pattern);
    const Naming naming = argc > 3 && !has_wildcard(input_pattern) && !has_wildcard(out_pattern)
            && !outfile.ends_with('/')
        ? Naming::exact
        : Naming::pattern;

    // The whole search is taken, and every output formed and checked,
    // before any file is touched.
    const std::vector<std::string> matches = search_directory(input_pattern);
    if (matches.empty())
        exit_with_line("Pradinis failas " + input_pattern + " nerastas.", input_reason(argv[2]));
    refuse_an_ambiguous_name(input_pattern, matches);
    const Result<std::vector<PlannedFile>> plan = plan_run(recoder, input_pattern, matches, out_pattern, naming);
    if (!plan)
        exit_with_line(plan.failure());
    lock_plan(*plan);

    const bool some_left_alone = act_on_plan(recoder, *plan);
    // What is still gathered goes out before the status is chosen, so that
    // a failure of that last write shows in the status too.
    console_flush();
    console_exit(some_left_alone || console_write_failed() ? exit_failure : exit_success);
}
