// A large file recoded by several threads at once, each over a range of its
// own (writes to one file scale to about four threads), while the calling
// thread shows their summed progress on the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// Files below this size are recoded by one thread: a split gains nothing.
constexpr std::uint64_t smallest_split_file = std::uint64_t{8} << 20;

/// How many ranges the change of a file of `size` bytes is split into: 1
/// for a small file, else as many as there are processors for this program,
/// at most max_lanes; a change that a killed run began keeps its split.
std::size_t range_count(std::uint64_t size);

/// Runs work(i) for each range i in [0, count) on a thread of its own,
/// with every signal blocked there so that the handlers run on the calling
/// thread, which meanwhile calls show() every few hundredths of a second
/// and once after the last range is done. True when every work returned
/// true. One range runs on the calling thread, without show().
bool run_ranges(std::size_t count, const std::function<bool(std::size_t)>& work,
                const std::function<void()>& show);

/// The first unit of range `i` of `count` over [begin, end), cut at whole
/// multiples of `grain` from begin; i == count gives end.
std::uint64_t range_start(std::uint64_t begin, std::uint64_t end, std::uint64_t grain, std::size_t i,
                          std::size_t count);

#ifdef RECODER_BENCH_SWITCHES
/// In the benchmark's and the tests' builds only (the shipped programs lack
/// it): large files split into `count` ranges, whatever the processors.
void force_range_count(std::size_t count);
#endif
