// A locale that LANG or an LC_* variable names but that is not installed:
// every program says so once on standard error, naming it, and runs in
// C.UTF-8, where qz_doc still shows the Lithuanian letters of its echo.
#include "test_support.h"

namespace {

// A name no system installs.
const std::string missing = "xx_XX.UTF-8";

struct Program { const char* name; std::string line; };

const Program programs[] = {
    {"sorvel", "Lokale " + missing + " neidiegta: naudojama C.UTF-8.\n"},
    {"timbel", "Lokale " + missing + " neidiegta: naudojama C.UTF-8.\n"},
    {"qz_doc", "Lokale " + missing + " neidiegta: naudojama C.UTF-8.\n"},
    {"mkcod", "The locale " + missing + " is not installed: the C.UTF-8 locale is used instead.\n"},
    {"molven", "The locale " + missing + " is not installed: the C.UTF-8 locale is used instead.\n"},
};

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

TEST(Locale, EveryProgramSaysOnceThatTheLocaleNamedIsNotInstalled)
{
    // Each variable that decides the locale, the others empty or naming
    // one that every system has.
    const std::vector<std::vector<std::string>> environments = {
        {"LC_ALL=", "LC_CTYPE=", "LANG=" + missing},
        {"LC_ALL=", "LC_CTYPE=" + missing, "LANG=C.UTF-8"},
        {"LC_ALL=" + missing, "LC_CTYPE=", "LANG=C.UTF-8"},
    };
    for (const Program& p : programs) {
        for (const auto& env : environments) {
            SCOPED_TRACE(std::string(p.name) + " " + env[0] + " " + env[1] + " " + env[2]);
            RunSpec spec;
            spec.program = program_path(p.name);
            spec.env = env;
            const RunResult r = run_program(spec);
            EXPECT_EQ(r.status, 1); // the usage
            EXPECT_EQ(count_of(r.err, p.line), 1u) << escape_bytes(r.err);
        }
        // A locale that is there: not a word of it.
        SCOPED_TRACE(std::string(p.name) + " in C.UTF-8");
        RunSpec spec;
        spec.program = program_path(p.name);
        spec.env = {"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"};
        const RunResult r = run_program(spec);
        EXPECT_EQ(r.err.find("C.UTF-8"), std::string::npos) << escape_bytes(r.err);
    }
}
