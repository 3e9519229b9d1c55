// Whether a program starts in secure-execution mode, where the loader
// ignores LD_PRELOAD, from the facts the kernel decides it by.
#pragma once

#include <string>

namespace slewtick {

enum class execution { normal, secure, maybe_secure };

// The caller's own IDs, a set-ID bit that names someone else, file
// capabilities; 'why' says which, unless normal. 'no_new_privs': the program
// is started so (setpriv --no-new-privs), whether or not the caller is.
execution execution_mode(const std::string &path, std::string &why, bool no_new_privs = false);

} // namespace slewtick
