// Where the library sits relative to this executable, as the build laid out
// the tree: compiled into each command, so that one build can make commands
// of two layouts.
#include "layout.h"

namespace slewtick {

const char layout_bin_to_prefix[] = SLEWTICK_BIN_TO_PREFIX;
const char layout_libdir[] = SLEWTICK_LIBDIR;
const char layout_libdir32[] = SLEWTICK_LIBDIR32;

} // namespace slewtick
