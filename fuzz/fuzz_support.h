// What every fuzz target needs around the code it drives: a private
// temporary folder for the files made from an input, and standard streams
// that never block a run (questions read a prepared answer, the console
// output is discarded). Every target that links this starts with standard
// output discarded: libFuzzer's LLVMFuzzerInitialize is defined here, once
// for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// A path in this process's own temporary folder (made at the first call,
/// removed at exit).
std::string fuzz_file(const std::string& name);

/// Writes exactly these bytes to path, then makes the file `extra` bytes
/// longer with a hole of zeros (no disk space used).
void write_fuzz_file(const std::string& path, const std::uint8_t* data, std::size_t size,
                     std::size_t extra = 0);

/// The whole file.
std::string read_fuzz_file(const std::string& path);

/// Standard output goes to /dev/null from now on, so that the console of the
/// code under test neither fills a terminal nor blocks.
void discard_standard_output();

/// Standard input becomes a pipe that holds "T" when `yes`, else nothing,
/// and is closed behind it: one question gets that answer, and every
/// further key wait sees the end of input, which counts as "no".
void prepare_answer(bool yes);

/// Stops the run with a message on standard error: an invariant failed.
[[noreturn]] void fuzz_fail(const char* what);
