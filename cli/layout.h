// The installed tree's layout, relative to the directory of the command.
#pragma once

namespace slewtick {

extern const char layout_bin_to_prefix[];  // from the command's directory to the prefix
extern const char layout_libdir[];         // the native library's directory below the prefix
extern const char layout_libdir32[];       // the 32-bit library's directory below the prefix

} // namespace slewtick
