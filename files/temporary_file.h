// Files written whole or not at all: a new file under a temporary name in
// the folder of the file it will replace, renamed onto it when complete.
#pragma once

#include <sys/types.h>

#include <string>

/// Creates a new, empty file in the folder of `target`, under a name that
/// begins with '.' and no other file has (created exclusively), with the
/// permission bits `mode` under the umask. Returns its descriptor, open for
/// reading and writing, and sets `name`; -1 when it cannot be created.
int create_temporary_beside(const std::string& target, mode_t mode, std::string& name);
