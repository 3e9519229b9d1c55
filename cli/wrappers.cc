// The exec wrappers' command lines, read as the wrappers read them, to the
// program they run; anything a wrapper decides for itself is left to it.
#include "wrappers.h"

#include <algorithm>
#include <cstring>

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

// How a wrapper reads its command line, as getopt_long with "+" does: the
// options with and without an argument, those after which it runs no
// command, and the operands before its command (timeout's DURATION).
// Constant tables, so that a run builds nothing before main: each list of
// long names ends at its first null.
struct grammar {
    const char *name;
    const char *flags;            // short options without an argument
    const char *with_argument;    // short options with one
    const char *without_command;  // short options that make it run no command
    const char *long_flags[12], *long_with_argument[4], *long_without_command[4];
    int operands;
};

const grammar grammars[] = {
    {"nice", "", "n", "", {}, {"adjustment"}, {}, 0},
    {"nohup", "", "", "", {}, {}, {}, 0},
    {"timeout", "v", "ks", "", {"foreground", "preserve-status", "verbose"}, {"kill-after", "signal"}, {}, 1},
    {"stdbuf", "", "ioe", "", {}, {"input", "output", "error"}, {}, 0},
    {"setsid", "cfw", "", "", {"ctty", "fork", "wait"}, {}, {}, 0},
    {"chrt", "abdfioRrv", "TPD", "mp",
     {"all-tasks", "batch", "deadline", "fifo", "idle", "other", "rr", "reset-on-fork", "verbose"},
     {"sched-runtime", "sched-period", "sched-deadline"}, {"max", "pid"}, 1},
    {"taskset", "ac", "", "p", {"all-tasks", "cpu-list"}, {}, {"pid"}, 1},
    {"ionice", "t", "cn", "pPu", {"ignore"}, {"class", "classdata"}, {"pid", "pgid", "uid"}, 0},
    // Only the options that leave the credentials as they are, and the two
    // whose effect on the run is known: no_new_privs and a cleared environment.
    {"setpriv", "", "", "d", {"nnp", "no-new-privs", "reset-env"}, {"pdeathsig", "selinux-label", "apparmor-profile"},
     {"dump"}, 0},
};

// The long option 'word' (without its "--" and any "=VALUE") names, as
// getopt_long takes a prefix that only one name begins with; null for none.
const char *long_option(const grammar &g, const std::string &word) {
    const char *found = nullptr;
    int matches = 0;
    for (const char *const *names : {g.long_flags, g.long_with_argument, g.long_without_command})
        for (const char *const *each = names; *each != nullptr; ++each) {
            const char *name = *each;
            if (word == name)
                return name;
            if (!word.empty() && std::strncmp(name, word.c_str(), word.size()) == 0) {
                found = name;
                ++matches;
            }
        }
    return matches == 1 ? found : nullptr;
}

bool listed(const char *const *names, const char *name) {
    for (; *names != nullptr; ++names)
        if (std::strcmp(*names, name) == 0)
            return true;
    return false;
}

// nice's own form of an adjustment: -N, --N or -+N.
bool nice_adjustment(const std::string &word) {
    const size_t digits = word.size() > 1 && (word[1] == '-' || word[1] == '+') ? 2 : 1;
    return word.size() > digits && word[0] == '-' && word.find_first_not_of("0123456789", digits) == std::string::npos;
}

wrapped read_grammar(const grammar &g, const std::vector<std::string> &words) {
    wrapped w;
    const std::string name = g.name;
    auto decides = [&](const std::string &word) {
        w.why = name + " is given the option '" + escaped(word) + "'";
        return w;
    };
    auto runs_nothing = [&](const std::string &why) {
        w.outcome = wrapped::runs_nothing;
        w.why = name + " is given " + why;
        return w;
    };
    size_t i = 0;
    while (name == "nice" && i < words.size() && nice_adjustment(words[i]))
        ++i;
    while (i < words.size()) {
        const std::string &word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-')
            break;
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            const char *option = long_option(g, word.substr(2, equals == std::string::npos ? equals : equals - 2));
            if (option == nullptr)
                return decides(word);
            if (listed(g.long_without_command, option))
                return runs_nothing("'" + escaped(word) + "', with which it runs no command");
            if (listed(g.long_with_argument, option)) {
                i += equals == std::string::npos ? 2 : 1;
                continue;
            }
            if (equals != std::string::npos)
                return decides(word);
            w.clears_environment = w.clears_environment || std::strcmp(option, "reset-env") == 0;
            w.no_new_privs = w.no_new_privs || std::strcmp(option, "nnp") == 0 || std::strcmp(option, "no-new-privs") == 0;
            ++i;
            continue;
        }
        size_t used = 1;
        for (size_t j = 1; j < word.size(); ++j) {
            if (std::strchr(g.without_command, word[j]) != nullptr)
                return runs_nothing("'" + escaped(word) + "', with which it runs no command");
            if (std::strchr(g.with_argument, word[j]) != nullptr) {
                used = j + 1 < word.size() ? 1 : 2;
                break;
            }
            if (std::strchr(g.flags, word[j]) == nullptr)
                return decides(word);
        }
        i += used;
    }
    // An option's argument missing at the end reads as no command too.
    if (i + static_cast<size_t>(g.operands) >= words.size())
        return runs_nothing("no command");
    w.outcome = wrapped::runs;
    w.command.assign(words.begin() + static_cast<long>(i) + g.operands, words.end());
    return w;
}

} // namespace

nested_run read_nested_run(const std::vector<std::string> &words) {
    // slewtick's own options (getopt_long, "+l:nr::pqtshV"), the long names
    // for their prefixes; an argument of '-' and a digit is OFFSET.
    static const grammar options = {"slewtick", "", "", "", {"quiet", "time-only", "syscalls", "explain", "print",
                                    "env", "export", "help", "version", "report"}, {"library"}, {}, 0};
    nested_run run;
    auto not_run = [&](const std::string &why, bool decides) {
        run.why = why;
        run.decides = decides;
        return run;
    };
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9'))
            break;
        std::vector<std::string> given;  // the options of this word, as their long names
        if (word[1] == '-') {
            const size_t equals = word.find('=');
            const char *name = long_option(options, word.substr(2, equals == std::string::npos ? equals : equals - 2));
            if (name == nullptr || (equals != std::string::npos && std::strcmp(name, "report") != 0 &&
                                    std::strcmp(name, "library") != 0))
                return not_run("the nested slewtick is given '" + escaped(word) + "', which it refuses (125)", false);
            given.push_back(name);
            if (std::strcmp(name, "library") == 0 && equals == std::string::npos)
                ++i;
        } else {
            for (size_t j = 1; j < word.size(); ++j) {
                static const char *const names[][2] = {{"q", "quiet"}, {"t", "time-only"}, {"s", "syscalls"},
                                                       {"n", "explain"}, {"p", "print"}, {"V", "version"},
                                                       {"h", "help"}, {"l", "library"}, {"r", "report"}};
                const char *name = nullptr;
                for (const auto &pair : names)
                    if (pair[0][0] == word[j])
                        name = pair[1];
                if (name == nullptr)
                    return not_run("the nested slewtick is given '" + escaped(word) + "', which it refuses (125)",
                                   false);
                given.push_back(name);
                // -l takes the rest of the word or the next; -r only the rest.
                if (word[j] == 'l' && j + 1 == word.size())
                    ++i;
                if (word[j] == 'l' || word[j] == 'r')
                    break;
            }
        }
        for (const std::string &name : given) {
            if (name == "library")
                return not_run("the nested slewtick preloads a library of its own (--library)", true);
            if (name == "explain" || name == "print" || name == "env" || name == "export" || name == "help" ||
                name == "version")
                return not_run("the nested slewtick is given --" + name + ", with which it runs no command", false);
            run.time_only = run.time_only || name == "time-only";
            run.syscalls = run.syscalls || name == "syscalls";
        }
    }
    if (i >= words.size())
        return not_run("the nested slewtick is given no OFFSET, and refuses to run (125)", false);
    if (run.time_only && run.syscalls)
        return not_run("the nested slewtick is given --syscalls and --time-only, which it refuses (125)", false);
    run.runs = true;
    run.offset = words[i];
    run.command.assign(words.begin() + static_cast<long>(i) + 1, words.end());
    return run;
}

bool is_exec_wrapper(const std::string &name) {
    // Every run asks of its program: the first letter turns nearly all away.
    return name == "env" || std::any_of(std::begin(grammars), std::end(grammars), [&](const grammar &g) {
               return !name.empty() && name[0] == g.name[0] && name == g.name;
           });
}

wrapped unwrap(const std::string &name, const std::vector<std::string> &arguments) {
    wrapped w;
    if (name == "env") {
        w.command = env_command(arguments, w.why, w.may_unshift);
        w.outcome = !w.command.empty()                          ? wrapped::runs
                    : w.why.find("no command") != std::string::npos ? wrapped::runs_nothing
                                                                    : wrapped::decides;
        return w;
    }
    for (const grammar &g : grammars)
        if (name == g.name)
            return read_grammar(g, arguments);
    return w;
}

} // namespace slewtick
