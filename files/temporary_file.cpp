#include "temporary_file.h"

#include "file_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int max_attempts = 100;

// Six letters and digits that another run is unlikely to pick at the same
// moment; O_EXCL settles every collision anyway.
std::string random_suffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (unsigned char& b : bytes) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<unsigned char>(seed >> 16);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += letters[b % (sizeof letters - 1)];
    return suffix;
}

} // namespace

int create_temporary_beside(const std::string& target, mode_t mode, std::string& name)
{
    const std::string prefix = directory_part(target) + "." + last_component(target) + ".";
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        name = prefix + random_suffix();
        if (name_too_long(name)) {
            // A long output name leaves no room for its own: a short one.
            name = directory_part(target) + ".tmp." + random_suffix();
        }
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return -1;
}
