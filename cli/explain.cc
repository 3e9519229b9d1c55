// The --explain report. Facts come from the files' own headers and dynamic
// symbol tables and from the system's loader in list mode (what ldd runs);
// the program's own PT_INTERP and code are never run.
#include "explain.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "messages.h"
#include "program.h"

namespace slewtick {

namespace {

// Calls the library answers, and the other ways a program reads the clock,
// which it does not.
const char *const shifted_clocks[] = {"time", "__time64"};
// An import from this list is reported as "not shifted" and named in the verdict's text, but it
// does not change the exit status: explain() decides that from shifted_clocks alone. The names
// ending in 64 are the variants for a 64-bit time_t on 32-bit systems.
const char *const other_clocks[] = {
    "clock_gettime", "__clock_gettime64", "clock_gettime64", "gettimeofday", "__gettimeofday64",
    "timespec_get",  "__timespec_get64",  "ftime",           "__ftime64",    "ntp_gettime",
    "ntp_gettimex",  "__ntp_gettime64",   "__ntp_gettimex64",
};

// Enough for any real listing; a loader that says more is cut off.
constexpr size_t max_listing_bytes = 1024 * 1024;
// Given to each poll, so it bounds how long the loader may stay silent, not how long the whole
// listing takes.
constexpr int listing_timeout_ms = 10000;

// Goes through stdout's buffer, so code that then writes to stderr flushes stdout first to keep
// the report in order.
void fact(const char *label, const std::string &text) { std::printf("%s: %s\n", label, text.c_str()); }

// Without a '/', rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back.
std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string joined(const std::vector<std::string> &items, const char *separator = ", ") {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &items) {
    std::string text;
    // The first item is tested before the last, so a single item gets no " and ". With three
    // items, index 1 is preceded by ", " and index 2 by " and ".
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// Moment 0 gives 1970-01-01T00:00:00Z. A moment that the calendar cannot express is written as '@'
// and its seconds, so the text is never empty.
std::string utc_text(int64_t moment) {
    time_t when = static_cast<time_t>(moment);
    struct tm fields;
    char text[64];
    // The cast back shows whether time_t held the moment: with a 32-bit time_t, 2147483648 would
    // come back as another number. gmtime_r fails where the year does not fit in an int.
    if (static_cast<int64_t>(when) != moment || gmtime_r(&when, &fields) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0)
        return "@" + std::to_string(moment);
    return text;
}

std::string local_text(int64_t moment) {
    time_t when = static_cast<time_t>(moment);
    struct tm fields;
    char text[96];
    if (static_cast<int64_t>(when) != moment || localtime_r(&when, &fields) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &fields) == 0)
        return "beyond the local calendar";
    return text;
}

// to_string writes the minus itself, so only the plus is added: 3600 gives "+3600", 0 gives "+0"
// and -60 gives "-60".
std::string signed_seconds(int64_t seconds) { return (seconds >= 0 ? "+" : "") + std::to_string(seconds); }

// What list_objects brings back. With 'failure' set, 'out' may hold only part of a listing, so the
// caller checks it before parsing.
struct listing {
    std::string out;
    std::string err;
    std::string failure;  // set when the loader could not be run to the end
};

// Runs 'loader' --list on 'program' with nothing in its environment but
// what decides where the libraries come from: our LD_PRELOAD and the
// caller's LD_LIBRARY_PATH. In list mode the loader maps the objects and
// prints them; it runs no constructor and no code of theirs.
listing list_objects(const char *loader, const std::string &program, const std::string &preload) {
    listing result;
    // The loader searches its library directories for a name without a '/', and could take one
    // that starts with '-' for an option. A leading "./" makes it a path: "prog" becomes "./prog".
    std::string program_argument = program[0] == '/' ? program : "./" + program;
    std::vector<std::string> environment{"LD_PRELOAD=" + preload};
    if (const char *library_path = std::getenv("LD_LIBRARY_PATH"))
        environment.push_back(std::string("LD_LIBRARY_PATH=") + library_path);
    // These pointers lead into the strings of 'environment', which must not grow or change from
    // here until the execve. Everything is built before the fork, so that the child allocates
    // nothing.
    std::vector<char *> child_environment;
    for (std::string &variable : environment)
        child_environment.push_back(variable.data());
    child_environment.push_back(nullptr);
    char list_option[] = "--list";
    char *child_arguments[] = {const_cast<char *>(loader), list_option, program_argument.data(), nullptr};

    // Close-on-exec keeps all four pipe ends out of the loader. The copies that dup2 makes as
    // descriptors 1 and 2 do not carry the flag, so they alone survive the execve.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return {"", "", std::string("cannot make a pipe: ") + std::strerror(errno)};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return {"", "", std::string("cannot make a pipe: ") + std::strerror(errno)};
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The loader gets an empty standard input, so it cannot consume what the caller's own
        // input holds.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execve(loader, child_arguments, child_environment.data());
        // Reached only when execve fails. _exit runs no exit handlers and flushes no stdio buffers
        // copied from the parent; the parent recognises the 127 below.
        _exit(127);
    }
    // The parent must give up its write ends: while it held one, read would never report the end
    // of that pipe and the loop below would wait until the timeout.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return {"", "", std::string("cannot start it: ") + std::strerror(errno)};
    }
    // Both pipes are watched at once. Reading one to its end first could leave the loader blocked
    // on the other once that pipe is full.
    struct pollfd pipes[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        int ready = poll(pipes, 2, listing_timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero is the timeout, a negative value an error of poll itself. Either way the child is
        // killed, so that the waitpid below cannot hang.
        if (ready <= 0) {
            result.failure = "it did not finish";
            kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe that has ended has descriptor -1, which poll ignores. A hang-up without
            // POLLIN still goes on to read, which then returns 0 and closes the pipe.
            if (pipes[i].fd < 0 || pipes[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = read(pipes[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                close(pipes[i].fd);
                pipes[i].fd = -1;
                --open_pipes;
            } else if (sinks[i]->size() < max_listing_bytes) {
                // The size is tested before the append, so a sink can pass the limit by up to 4095
                // bytes. Beyond it the output is still read but dropped, so that the loader does
                // not block on a full pipe.
                sinks[i]->append(buffer, static_cast<size_t>(got));
            }
        }
    }
    // Descriptors are still open here only when the loop was left by the timeout or a poll error.
    for (struct pollfd &pipe : pipes)
        if (pipe.fd >= 0)
            close(pipe.fd);
    int status = 0;
    // Reaps the child in every case, killed or not, so that no zombie stays behind; a signal
    // merely restarts the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Status 127 counts as a failed start only when nothing was printed and no earlier failure is
    // recorded. Other exit statuses are not judged here: the caller goes by the listing and by
    // what the loader wrote to stderr.
    if (result.failure.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 127 && result.out.empty())
        result.failure = "it could not be run";
    return result;
}

// Empty lines in the middle are kept, and a last line needs no newline: "a\n\nb" gives "a", "" and
// "b", while "a\n" gives only "a".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One line of the loader's listing: "\tNAME => PATH (0x...)",
// "\tPATH (0x...)", or "\tNAME => not found".
struct listed_object {
    // What stands before the arrow; without an arrow, the same text as the path or the bare name.
    std::string name;
    std::string path;  // empty for the vDSO, which is no file
    bool not_found = false;
};

std::vector<listed_object> parse_listing(const std::string &out) {
    std::vector<listed_object> objects;
    for (std::string line : lines_of(out)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        listed_object object;
        // For "libc.so.6 => /lib/libc.so.6 (0x7f00)" the name becomes "libc.so.6" and 'where' the
        // rest after the four characters of the arrow; cutting the address then leaves
        // "/lib/libc.so.6".
        size_t arrow = line.find(" => ");
        std::string where = line;
        if (arrow != std::string::npos) {
            object.name = line.substr(0, arrow);
            where = line.substr(arrow + 4);
        }
        // rfind from position 0 can match only at the start, so this tests a prefix, and a path
        // that merely contains "not found" is not taken for a missing library.
        if (where.rfind("not found", 0) == 0) {
            object.not_found = true;
            objects.push_back(object);
            continue;
        }
        // The last match is taken, so that a path which itself contains " (0x" loses only the
        // address at its end.
        size_t address = where.rfind(" (0x");
        if (address != std::string::npos)
            where = where.substr(0, address);
        if (object.name.empty())
            object.name = where;
        // Only text with a '/' counts as a file. A line such as "statically linked" thus yields an
        // object without a path, which explain() skips.
        if (where.find('/') != std::string::npos)
            object.path = where;
        objects.push_back(object);
    }
    return objects;
}

struct clock_imports {
    std::vector<std::string> shifted;
    std::vector<std::string> other;
};

clock_imports clocks_of(const elf_file &object) {
    clock_imports imports;
    for (const char *name : shifted_clocks)
        if (object.imports(name))
            imports.shifted.push_back(name);
    for (const char *name : other_clocks)
        if (object.imports(name))
            imports.other.push_back(name);
    return imports;
}

// Reads like "time (shifted); clock_gettime, gettimeofday (not shifted)", with the names in the
// order of the tables above.
std::string describe_imports(const clock_imports &imports) {
    std::string text;
    if (!imports.shifted.empty())
        text = joined(imports.shifted) + " (shifted)";
    if (!imports.other.empty())
        text += (text.empty() ? "" : "; ") + joined(imports.other) + " (not shifted)";
    return text.empty() ? "no clock function" : text;
}

// Ends the report without a verdict: the facts printed so far are flushed first, so that they
// precede the message, and the caller returns the status given here.
int cannot_read(const std::string &path, const std::string &reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, path.c_str(), reason.c_str());
    return exit_failure;
}

// Prints the report's last fact and hands back the exit status, so that each outcome is a single
// return: 0 for shifted, 1 for not shifted.
int verdict(const std::string &text, int status) {
    fact("verdict", text);
    return status;
}

} // namespace

// Follows COMMAND to the program that finally runs, then asks the loader which objects come with
// it, and judges by the clock functions those objects import. The checks run from the most
// decisive to the least, and the first that settles the matter returns, so their order chooses
// which reason the user reads when several apply.
int explain(const explain_request &request) {
    const int64_t moment = request.now + request.offset;
    fact("moment", utc_text(moment) + " (local " + local_text(moment) + ") when the program starts");
    fact("offset", signed_seconds(request.offset) + " seconds");
    fact("set", "LD_PRELOAD=" + request.preload);
    fact("set", "SLEWTICK_OFFSET=" + std::to_string(request.offset));

    command_search found = find_command(request.command, request.path_variable);
    if (found.error != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: cannot run '%s': %s\n", program_name, request.command.c_str(),
                     std::strerror(found.error));
        return exit_status_for(found.error);
    }
    // The symbols are asked for already here, since the program's own imports are judged further
    // down from this same reading.
    program_chain chain = follow_command(found.path, request.arguments, elf_detail::symbols, request.path_variable);
    std::string secure_program, secure_because;
    for (const program_step &step : chain.steps) {
        std::string role = step.role;
        // execvp searches PATH only for a name without a '/', so only then does the report say
        // where the command was found.
        if (step.role == "COMMAND" && request.command.find('/') == std::string::npos)
            role = "COMMAND " + request.command +
                   (request.path_variable != nullptr ? ", found in PATH"
                                                     : ", found in /bin:/usr/bin, execvp's path when PATH is unset");
        fact("runs", step.path + " (" + role + ")");
        switch (step.kind) {
        case program_step::kind::unreadable:
            return cannot_read(step.path, step.problem);
        case program_step::kind::script:
            fact("script", step.path + ": #!" + step.interpreter + (step.argument.empty() ? "" : " " + step.argument));
            break;
        case program_step::kind::other:
            fact("script", step.path + ": neither ELF nor #!, so execvp hands it to /bin/sh");
            break;
        case program_step::kind::elf:
            fact("program", step.path + ": " + describe_elf_kind(step.elf) +
                                (step.system_loader         ? ", the system's loader, run as a command"
                                 : step.loader              ? ", a dynamic loader, run as a command"
                                 : step.elf.has_interpreter ? ", dynamic, PT_INTERP " + step.elf.interpreter
                                                            : ", static (no PT_INTERP)"));
            if (step.secure_because.empty()) {
                fact("execution", "normal: no set-ID bit or file capability raises your credentials");
            } else {
                fact("execution", "secure-execution mode: " + step.secure_because);
                // Only the first step in secure-execution mode is kept; the verdict names that
                // one, though the report shows every step.
                if (secure_program.empty()) {
                    secure_program = step.path;
                    secure_because = step.secure_because;
                }
            }
            break;
        }
    }
    // With a status the command cannot start, and that status is the report's own. Without one the
    // chain merely ends here, and the verdict rests on the steps that were followed.
    if (!chain.stopped.empty()) {
        if (chain.stopped_status != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: cannot run '%s': %s\n", program_name, request.command.c_str(),
                         chain.stopped.c_str());
            return chain.stopped_status;
        }
        fact("runs", "not followed further: " + chain.stopped);
    }
    if (!chain.environment_cleared.empty())
        return verdict("not shifted: " + chain.environment_cleared +
                           " before it runs its command, which gets neither LD_PRELOAD nor SLEWTICK_OFFSET",
                       1);
    const program_step *program = chain.program();
    if (program == nullptr)
        return verdict("not shifted: nothing that runs is a program the loader starts", 1);
    const std::string name = base_name(program->path);

    // One such step anywhere in the chain decides, even when the program at its end runs normally.
    // Tested before PT_INTERP, so a static program with raised credentials gets this reason.
    if (!secure_program.empty())
        return verdict("not shifted: " + secure_program + " starts in secure-execution mode (" + secure_because +
                           "), where the loader ignores LD_PRELOAD",
                       1);
    if (!program->elf.has_interpreter)
        return verdict("not shifted: " + name + " is a static executable; no loader starts it to preload the library",
                       1);
    const library_file *library = library_for(request.ours, program->elf);
    if (library == nullptr) {
        std::string why = why_no_library_for(request.ours, program->elf);
        fact("library", "none for " + describe_elf_kind(program->elf) + ": " + why);
        return verdict("not shifted: the loader will not preload the library into " + name +
                           "; a run refuses it (exit 125)",
                       1);
    }
    fact("library", library->path + ": " + describe_elf_kind(library->elf()) + ", as the program");

    // The objects whose imports count: the program, then what the loader
    // lists for it.
    std::vector<std::pair<std::string, elf_file>> objects;
    // The program goes in first, because the loader lists only what it loads for it, not the
    // program itself.
    objects.emplace_back(program->path, program->elf);
    std::vector<std::string> missing;
    bool preloaded = false;
    // Only the system's loader is asked: it is the one that will start the
    // program (or, run as a command, starts it itself).
    if (const char *loader = chain.started_by_system_loader() ? loader_for(program->elf) : nullptr) {
        // The listing is made with the run's own LD_PRELOAD, so the library's appearance in it
        // shows that the loader accepts it.
        listing listed = list_objects(loader, program->path, request.preload);
        if (!listed.failure.empty())
            return cannot_read(program->path, std::string("the loader ") + loader + " --list: " + listed.failure);
        fact("loader", std::string(loader) + " --list " + program->path);
        for (const std::string &line : lines_of(listed.err))
            if (!line.empty())
                fact("loader says", line);
        for (const listed_object &object : parse_listing(listed.out)) {
            // Noted rather than returned at once, so that the verdict can name every missing
            // library together.
            if (object.not_found) {
                fact("needs", object.name + ": not found by the loader");
                missing.push_back(object.name);
                continue;
            }
            if (object.path.empty())
                continue;
            // The library itself is left out of 'objects': its own imports say nothing about how
            // the program reads the clock.
            if (same_file(object.path, library->path)) {
                fact("preloads", object.path);
                preloaded = true;
                continue;
            }
            elf_file read = read_elf_file(object.path.c_str(), elf_detail::symbols);
            // One unreadable object ends the report, since a verdict that left out its imports
            // could be wrong.
            if (read.status != elf_status::ok)
                return cannot_read(object.path, read.status == elf_status::not_elf ? "not an ELF file" : read.reason);
            objects.emplace_back(object.path, std::move(read));
        }
    } else {
        // Two cases come here: this system has no loader for the program's kind, or another loader
        // would start the program. In the second, the path shown is the loader run as a command
        // just before the program, if there is one, else the program's PT_INTERP.
        if (loader_for(program->elf) == nullptr)
            fact("loader", "none on this system for " + describe_elf_kind(program->elf) +
                               ", so the libraries it needs are not listed");
        else
            fact("loader", (chain.steps.size() > 1 && chain.steps[chain.steps.size() - 2].loader
                                ? chain.steps[chain.steps.size() - 2].path
                                : program->elf.interpreter) +
                               " is not the system's loader, so the libraries it needs are not listed; the entry "
                               "names the library's own path, since that loader's $LIB is not known");
        preloaded = true;  // nothing says otherwise; the checks above passed
    }

    // The first two hold one entry for each importing object, the third each clock function once,
    // and the last the full paths of objects with a 32-bit time_t.
    std::vector<std::string> shifted_names, other_names, other_clock_names, narrow_time;
    // Those whose time() can answer a moment past 2038: a 64-bit time_t, or
    // __time64 beside a 32-bit time.
    size_t wide_shifted = 0;
    for (const auto &[path, object] : objects) {
        clock_imports imports = clocks_of(object);
        fact("imports", path + ": " + describe_imports(imports));
        if (!imports.shifted.empty()) {
            shifted_names.push_back(base_name(path));
            // An object with a 32-bit time() still counts as wide when it imports __time64 too, as
            // that call can answer the moment.
            if (!has_32bit_time(object) || object.imports("__time64"))
                ++wide_shifted;
        }
        if (!imports.other.empty())
            other_names.push_back(base_name(path));
        // Several libraries often import the same function; the search keeps the verdict from
        // naming it twice.
        for (const std::string &clock : imports.other)
            if (std::find(other_clock_names.begin(), other_clock_names.end(), clock) == other_clock_names.end())
                other_clock_names.push_back(clock);
        if (has_32bit_time(object))
            narrow_time.push_back(path);
    }
    // Both limits still fit: 2147483647 (2038-01-19T03:14:07Z) is inside, and 2147483648 is the
    // first moment past it.
    bool past_32bit = moment > INT32_MAX || moment < INT32_MIN;
    if (past_32bit && !narrow_time.empty())
        fact("time_t", joined(narrow_time) + ": 32 bits (imports time, not __time64); " + utc_text(moment) +
                           " is outside 1901-12-13T20:45:52Z..2038-01-19T03:14:07Z, so time() reports EOVERFLOW");

    // Comes before the preload check: a program that cannot start has no clock to shift, whatever
    // else was listed.
    if (!missing.empty())
        return verdict("not shifted: " + name + " will not start, as the loader cannot find " + listed(missing), 1);
    if (!preloaded)
        return verdict("not shifted: the loader does not preload the library into " + name, 1);
    if (shifted_names.empty()) {
        std::string text = "not shifted: neither " + name +
                           " nor a library it needs imports time() or __time64()";
        if (!other_clock_names.empty())
            text += "; it reads the clock through " + listed(other_clock_names);
        return verdict(text + "; programs it starts inherit the environment and are shifted if they call time()", 1);
    }
    // Applies only when every importer of time() is narrow. A single wide one makes the verdict
    // "shifted", with the exception for the narrow ones added to its text below.
    if (past_32bit && wide_shifted == 0)
        return verdict("not shifted: time() in " + listed(shifted_names) + " has a 32-bit time_t, so it fails with "
                       "EOVERFLOW at " + utc_text(moment) + " instead of answering it",
                       1);
    std::string text = "shifted: time() in " + listed(shifted_names) + " answers from " + utc_text(moment) + " on";
    if (past_32bit && !narrow_time.empty())
        text += ", except where time_t has 32 bits: there it fails with EOVERFLOW";
    // The status stays 0 even when other clocks are read too; the text alone carries that
    // reservation.
    if (!other_clock_names.empty())
        text += "; " + listed(other_clock_names) + " (in " + listed(other_names) +
                ") is not shifted, and which clock the program shows can only be seen by running it";
    return verdict(text, 0);
}

} // namespace slewtick
