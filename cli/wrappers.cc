// The exec wrappers' command lines, read as the wrappers read them, to the
// program they run; anything a wrapper decides for itself is left to it.
#include "wrappers.h"

#include <algorithm>

#include "messages.h"

namespace slewtick {

namespace {

const char blanks[] = " \t";

// The words of 'text', split at blanks.
std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> found;
    for (size_t from = text.find_first_not_of(blanks); from != std::string::npos;) {
        const size_t to = std::min(text.find_first_of(blanks, from), text.size());
        found.push_back(text.substr(from, to - from));
        from = text.find_first_not_of(blanks, to);
    }
    return found;
}

// Whether env giving its command 'name' set or unset leaves the run to env:
// LD_PRELOAD and SLEWTICK_* may take the shift away ('options'); PATH
// changes which program runs, and the loader's other variables which
// libraries it loads, so the loader asked with ours would answer for another.
bool env_changes(const std::string &name, const char *what, std::string &why, bool &options) {
    const bool shift = name == "LD_PRELOAD" || name.rfind("SLEWTICK_", 0) == 0;
    if (!shift && name != "PATH" && name.rfind("LD_", 0) != 0)
        return false;
    why = std::string("env ") + what + " " + escaped(name) + " for its command";
    options = shift;
    return true;
}

} // namespace

// env's command line, where env is used as a plain prefix: the options
// -u NAME, -- and a plain -S, then NAME=VALUE assignments. Anything else is
// env's to decide: 'why' says what, 'options' whether env was given options
// (or LD_PRELOAD or SLEWTICK_*), which may take the shift away, and nothing
// is returned.
std::vector<std::string> env_command(std::vector<std::string> words, std::string &why, bool &options) {
    options = true;
    bool split = false, options_ended = false;
    size_t i = 0;
    while (i < words.size()) {
        const std::string &word = words[i];
        size_t equals = word.find('=');
        if (word[0] != '-' && equals != std::string::npos && equals > 0) {
            if (env_changes(word.substr(0, equals), "sets", why, options))
                return {};
            // env reads its options up to the first operand.
            options_ended = true;
            ++i;
            continue;
        }
        if (options_ended)
            return std::vector<std::string>(words.begin() + static_cast<long>(i), words.end());
        if (word == "--") {
            options_ended = true;
            ++i;
            continue;
        }
        if (!split && word.rfind("-S", 0) == 0 && (word.size() > 2 || i + 1 < words.size())) {
            std::string text = word.size() > 2 ? word.substr(2) : words[i + 1];
            if (text.find_first_of("\"'\\$#") != std::string::npos) {
                why = "env -S reads quotes, escapes or variables in '" + escaped(text) + "'";
                options = text.find_first_not_of(blanks) != std::string::npos && text[text.find_first_not_of(blanks)] == '-';
                return {};
            }
            const std::vector<std::string> parts = split_words(text);
            words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + (word.size() > 2 ? 1 : 2)));
            words.insert(words.begin() + static_cast<long>(i), parts.begin(), parts.end());
            split = true;
            continue;
        }
        // -u NAME, -uNAME, --unset NAME or --unset=NAME; a NAME with '=' env refuses.
        std::string name;
        size_t used = 0;
        if ((word == "-u" || word == "--unset") && i + 1 < words.size()) {
            name = words[i + 1];
            used = 2;
        } else if (word.rfind("--unset=", 0) == 0 || (word.rfind("-u", 0) == 0 && word.size() > 2)) {
            name = word.substr(word[1] == 'u' ? 2 : 8);
            used = 1;
        }
        if (used != 0 && !name.empty() && name.find('=') == std::string::npos) {
            if (env_changes(name, "unsets", why, options))
                return {};
            i += used;
            continue;
        }
        if (word[0] == '-') {
            why = "env is given the option '" + escaped(word) + "'";
            return {};
        }
        return std::vector<std::string>(words.begin() + static_cast<long>(i), words.end());
    }
    why = "env is given no command; it prints the environment";
    options = false;
    return {};
}

} // namespace slewtick
