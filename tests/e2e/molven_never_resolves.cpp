// A name service that never answers, for molven's tests, loaded with
// LD_PRELOAD: every host name lookup waits for ever, as one waits on a
// resolver whose server never replies.
#include <netdb.h>
#include <unistd.h>

extern "C" int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**)
{
    for (;;)
        pause();
}
