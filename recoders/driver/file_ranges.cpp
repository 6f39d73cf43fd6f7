#include "file_ranges.h"

#include "code_table.h"
#include "progress_record.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

#ifdef RECODER_BENCH_SWITCHES
std::size_t g_forced = 0;
#endif

std::size_t processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// How often the calling thread shows the ranges' progress.
constexpr auto show_interval = std::chrono::milliseconds(40);

} // namespace

std::size_t range_count(std::uint64_t size)
{
#ifdef RECODER_BENCH_SWITCHES
    const std::size_t ranges = g_forced ? g_forced : processors();
#else
    const std::size_t ranges = processors();
#endif
    const std::size_t wanted = size < smallest_split_file ? 1 : std::clamp<std::size_t>(ranges, 1, max_lanes);
    return split_of_change(wanted);
}

std::uint64_t range_start(std::uint64_t begin, std::uint64_t end, std::uint64_t grain, std::size_t i,
                          std::size_t count)
{
    if (i >= count || end <= begin)
        return end;
    const std::uint64_t grains = (end - begin + grain - 1) / grain;
    return std::min(end, begin + grains * i / count * grain);
}

bool run_ranges(std::size_t count, const std::function<bool(std::size_t)>& work,
                const std::function<void()>& show)
{
    if (count <= 1)
        return work(0);
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = count;
    std::atomic<bool> all_ok{true};
    make_lookup_ready();

    // The threads start with every signal blocked: an ending signal, a stop
    // or a Ctrl-C is handled on this thread, by the console's rules.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const auto run = [&](std::size_t i) {
        if (!work(i))
            all_ok = false;
        const std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0)
            ended.notify_one();
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> not_started;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            not_started.push_back(i); // no thread to be had (a process limit)
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A range without a thread of its own is recoded here, after the others
    // have started: the work is done all the same, only less at once.
    for (std::size_t i : not_started)
        run(i);

    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, show_interval, [&] { return running == 0; })) {
            lock.unlock();
            show();
            lock.lock();
        }
    }
    for (std::thread& t : threads)
        t.join();
    show();
    return all_ok;
}

#ifdef RECODER_BENCH_SWITCHES
void force_range_count(std::size_t count)
{
    g_forced = count;
}
#endif
