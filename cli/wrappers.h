// Following the standard exec wrappers to the program they run: env and
// the few whose command line says which program that is.
#pragma once

#include <string>
#include <vector>

namespace slewtick {

// env's command, where env is used as a plain prefix; else empty, with
// 'why' and 'options' (env may take the shift away).
std::vector<std::string> env_command(std::vector<std::string> words, std::string &why, bool &options);

} // namespace slewtick
