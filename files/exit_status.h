// The exit statuses of every program of the suite.
#pragma once

constexpr int exit_success = 0;
constexpr int exit_failure = 1;     // a message says what failed
constexpr int exit_interrupted = 255; // Ctrl-C ("^C")
