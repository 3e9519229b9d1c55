// The assessment: the chain of #! lines, env and the wrappers followed to
// the program that runs, the mode the run will use for it, and one short
// rule per verdict, from what the file, secure execution and the program's
// own loader show.
#include "assess.h"

#include <elf.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "exec_file.h"
#include "loader_trace.h"
#include "messages.h"
#include "offset.h"
#include "secure_execution.h"
#include "wrappers.h"

namespace slewtick {

namespace {

// The clock functions a program may read the date through: the clock
// library answers the first two, the wall-clock library the others (their
// wall clocks); under --time-only a program that binds the others reads the
// real time through them, whichever clock it asks for. The adjtimex family
// reads the clock too, in the 'time' field it fills.
const char *const shifted_clocks[] = {"time", "__time64"};
const char *const other_clocks[] = {
    "clock_gettime", "__clock_gettime64", "gettimeofday", "__gettimeofday64", "__gettimeofday",
    "timespec_get",  "__timespec_get64",  "ftime",        "ntp_gettime",      "ntp_gettimex",
    "__ntp_gettime64", "__ntp_gettimex64", "adjtimex",    "__adjtimex",       "ntp_adjtime",
    "___adjtimex64", "clock_adjtime",     "__clock_adjtime64", "__clock_gettime",
};

// The functions that start another program, whose clock reads a program's
// own bindings do not show.
const char *const starting_functions[] = {
    "execve", "execv", "execvp", "execvpe", "execl", "execlp", "execle", "fexecve", "execveat",
    "posix_spawn", "posix_spawnp", "pidfd_spawn", "pidfd_spawnp", "system", "popen",
    // glibc's runs /bin/sh for a $(...) it expands.
    "wordexp",
};

// The functions that load further objects, whose bindings the loader makes
// only then. An object dlmopen() loads into a namespace of its own binds
// without the preloaded libraries, which the loader puts in the first one.
const char *const loading_functions[] = {"dlopen", "dlmopen"};

// The functions that find a function by name, as a program may find
// clock_gettime: with RTLD_DEFAULT they find the preloaded definitions, in
// one library's own handle that library's.
const char *const finding_functions[] = {"dlsym", "dlvsym"};

// A clock read through syscall() goes to the kernel past every library.
const char *const system_call_functions[] = {"syscall"};

template <size_t N> bool one_of(const std::string &name, const char *const (&names)[N]) {
    return std::find_if(std::begin(names), std::end(names), [&](const char *n) { return name == n; }) !=
           std::end(names);
}

std::string joined(const std::vector<std::string> &items, const char *last = " and ") {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return text;
}

// What the loader showed, sorted by what a verdict makes of each binding:
// clock functions shifted or not, the ways to reads that bindings do not
// show, and waits on the wall clock that no preload translates.
struct bound {
    std::vector<std::string> shifted, others, overflowing, starters, loaders, finders, system_calls, waits;
};

// What a run in syscall mode would reach of what the libraries cannot.
std::string syscall_mode_reach(const assess_request &request) {
    return request.syscalls_available ? "--syscalls reaches them" : "syscall mode, which reaches them, is not available here";
}

// The verdict with both libraries, where every clock function binds to them.
// A program it starts inherits the environment and a plugin binds to the
// preloaded definitions, so neither is a reason to doubt the run; what is
// said is what a run cannot reach. Only an object loaded into a namespace of
// its own, which no preload enters, leaves the program's own reads unknown,
// as does a program it starts of a kind the install has no library for.
void wall_clock_verdict(const assess_request &request, const std::string &name, const bound &found,
                        const std::string &unserved, assessment &a) {
    std::vector<std::string> unreached;
    if (!found.starters.empty())
        unreached.push_back("a program it starts (" + joined(found.starters) + ") that is static, starts in "
                            "secure-execution mode or is not given LD_PRELOAD and SLEWTICK_OFFSET");
    if (std::find(found.loaders.begin(), found.loaders.end(), "dlopen()") != found.loaders.end())
        unreached.push_back("an object it loads with dlopen() and RTLD_DEEPBIND, which binds to its own libc first");
    if (!found.finders.empty())
        unreached.push_back("a clock function it finds by name (" + joined(found.finders) + ") in one library's own "
                            "handle, which is that library's");
    if (!found.system_calls.empty())
        unreached.push_back("a clock it reads through syscall()");
    std::string out_of_reach;
    for (const std::string &item : unreached)
        out_of_reach += (out_of_reach.empty() ? "; out of a run's reach: " : "; ") + item;
    if (!out_of_reach.empty())
        out_of_reach += " (" + syscall_mode_reach(request) + ")";
    if (!found.starters.empty() && !unserved.empty()) {
        a.why = name + " binds " + joined(found.starters) + ", and an " + unserved + " program it starts is not "
                "shifted: this install has no library for it (syscall mode, which reaches it, is not used for " +
                name + ")";
        return;
    }
    if (std::find(found.loaders.begin(), found.loaders.end(), "dlmopen()") != found.loaders.end()) {
        a.why = name + " binds dlmopen(), and an object it loads into a namespace of its own binds its clock "
                       "functions without the libraries, which the loader preloads into the first namespace only";
        return;
    }
    a.result = verdict::shifted;
    const std::vector<std::string> &shifted = found.shifted;
    if (shifted.empty())
        a.why = name + " and its libraries bind no clock function, so it reads no clock through them that stays "
                       "real (the loader cannot show one it reads by a system call of its own)" + out_of_reach;
    else
        a.why = joined(shifted) + " in " + name + (shifted.size() == 1 ? " binds" : " bind") +
                " to the libraries, and no clock function binds elsewhere in it or its libraries; " +
                (shifted.size() == 1 ? "it answers" : "they answer") + " from the moment above on" + out_of_reach;
}

// Where a run in preload mode leaves a program's own clock reads real:
// what a program it starts through a loader reads is shifted all the same.
std::string own_reads_stay_real(const preload_libraries &ours) {
    return std::string(", so its own clock reads stay real, though a program it starts through a loader is shifted "
                       "(syscall mode, which would reach them, ") +
           (ours.time_only ? "is not used with -t)" : "is not available here)");
}

// The verdict for a program whose runtime reads the clock itself ('runtime'
// says which): that reading stays real, and what its C code or its
// libraries bind to the libraries ('shifted') is shifted.
void runtime_verdict(const std::string &name, const std::string &runtime, const std::vector<std::string> &shifted,
                     const preload_libraries &ours, assessment &a) {
    const char *libraries = ours.time_only ? "the library" : "the libraries";
    if (shifted.empty()) {
        a.why = name + " is " + runtime + "; no clock function binds to " + libraries + " in it or its libraries" +
                own_reads_stay_real(ours);
        return;
    }
    a.result = verdict::partly;
    a.why = joined(shifted) + " in " + name + " or its libraries " + (shifted.size() == 1 ? "binds" : "bind") +
            " to " + libraries + ", shifted; but it is " + runtime + ", not shifted; which one the output uses shows "
            "only in a run";
}

// Why a program reads the clock by system calls of its own, which no preload
// reaches and the tracer does: empty for a program that reads it through libc.
std::string reads_by_system_calls(const std::string &name, const elf_file &elf) {
    if (!elf.go_mark.empty())
        return name + " is a Go program (" + elf.go_mark + "), whose runtime reads the clock itself";
    if (!elf.pascal_mark.empty())
        return name + " is a Free Pascal program (" + elf.pascal_mark + "), whose runtime reads the clock itself";
    if (!elf.has_interpreter && elf.static_pie)
        return name + " is a static-pie executable, which no loader starts";
    if (!elf.has_interpreter && elf.type == ET_EXEC)
        return name + " is a static executable, which no loader starts";
    return "";
}

// The verdict in syscall mode, chosen for 'reason': the tracer answers every
// clock system call of the program and of all it starts. A set-ID program
// runs without its privileges there (the kernel grants none under
// no_new_privs or to a traced program), so its run is not the one asked about.
void syscall_verdict(const std::string &name, execution mode, const std::string &why_secure, bool noting,
                     const std::string &reason, assessment &a) {
    const bool requested = reason.empty();
    a.mode = run_mode::syscalls;
    if (noting)
        a.facts.push_back({"mode", "syscalls: " + (requested ? "--syscalls runs every program under the tracer"
                                                             : reason + "; the tracer answers its clock system calls")});
    if (mode != execution::normal) {
        a.result = verdict::cannot_tell;
        const std::string without = name + (mode == execution::secure ? " would start" : " may start") +
                                    " in secure-execution mode (" + why_secure + "); in syscall mode it runs without "
                                    "those privileges, under no_new_privs and traced";
        a.why = without + ", so what it does then is not what it does with them; its clock reads are shifted";
        a.warning = without + ", as the kernel starts such a program for a tracer";
        return;
    }
    a.result = verdict::shifted;
    a.why = name + " is shifted through its system calls: in syscall mode the tracer answers every wall-clock "
                   "read of it and of what it starts; out of a run's reach: io_uring timeouts, and times the kernel "
                   "supplies (file times, timestamps of packets and events); a set-ID program it starts runs "
                   "without its privileges";
    if (!requested)
        a.notice = reason + ": syscall mode, its clock system calls shifted by a tracer";
}

// The kind of program this machine also runs that the install has no library
// for ("ELF 32-bit i386" beside an x86-64 library alone), or empty.
std::string unserved_kind(const preload_libraries &ours, const elf_file &program) {
    if (program.machine != EM_X86_64 || program.elf_class != ELFCLASS64)
        return "";
    elf_file i386;
    i386.elf_class = ELFCLASS32;
    i386.byte_order = ELFDATA2LSB;
    i386.machine = EM_386;
    return ours.clock_for(i386) == nullptr ? describe_elf_kind(i386) : "";
}

// Which edge of a 32-bit time_t 'moment' lies beyond, for messages.
std::string beyond_32bit(int64_t moment) {
    return moment > INT32_MAX ? "past 2038-01-19T03:14:07Z" : "before 1901-12-13T20:45:52Z";
}

// What the wrappers on the way did to the program's start.
struct how_started {
    bool clears_environment = false;  // setpriv --reset-env
    bool no_new_privs = false;        // setpriv --no-new-privs
};

// A wrapper that runs no command, or one whose command line it decides for
// itself; under --syscalls whatever it runs is traced all the same.
void wrapper_verdict(const assess_request &request, const std::string &wrapper, const wrapped &w, assessment &a) {
    const std::string left = w.outcome == wrapped::decides ? "; what it runs then is " + wrapper + "'s to decide" : "";
    if (request.syscalls_requested) {
        syscall_verdict("what " + wrapper + " runs", execution::normal, "", request.explain, "", a);
        a.why += "; " + w.why + left;
        return;
    }
    a.why = w.why + (w.outcome == wrapped::runs_nothing && wrapper == "env" ? "; what it runs then is env's to decide"
                                                                            : left);
    if (w.may_unshift)
        a.warning = "cannot tell whether what " + wrapper + " runs keeps LD_PRELOAD and SLEWTICK_OFFSET (" + w.why +
                    "), so its clock may not be shifted";
}

// With the clock library alone (-t): the promise of "shifted" or "not
// shifted" covers every clock read of the run, and a program started or an
// object loaded later binds its own; a clock function found by name is
// libc's, which the bindings do not show either. The libraries' verdict
// where a clock function binds elsewhere takes the same rules.
void bindings_verdict(const std::string &name, const bound &found, bool time_only, assessment &a) {
    std::vector<std::string> later = found.starters;
    later.insert(later.end(), found.loaders.begin(), found.loaders.end());
    if (time_only)
        later.insert(later.end(), found.finders.begin(), found.finders.end());
    std::vector<std::string> ways;
    if (!found.starters.empty())
        ways.push_back("start programs");
    if (!found.loaders.empty())
        ways.push_back("load objects");
    if (time_only && !found.finders.empty())
        ways.push_back("find a clock function by name");
    const std::string unseen = "; but it binds " + joined(later) + ", so it may " + joined(ways, " or ") +
                               (time_only && !found.finders.empty() ? ", whose clock reads" : " whose clock functions") +
                               " its bindings do not show";
    const std::vector<std::string> &shifted = found.shifted, &others = found.others;
    if (!shifted.empty() && others.empty() && !later.empty()) {
        a.why = joined(shifted) + " in " + name + " binds to the library, and no other clock function binds in it or "
                "its libraries" + unseen;
    } else if (shifted.empty() && !others.empty() && !later.empty()) {
        a.why = name + " reads the clock through " + joined(others) + " only, which the library does not shift" +
                unseen;
    } else if (!shifted.empty() && others.empty()) {
        a.result = verdict::shifted;
        a.why = joined(shifted) + " in " + name + " binds to the library, and no other clock function binds in it or "
                                                  "its libraries; it answers from the moment above on";
    } else if (!shifted.empty()) {
        a.result = verdict::partly;
        a.why = joined(shifted) + " shifted; " + joined(others) +
                " bound too, not shifted; which one the output uses shows only in a run "
                "(--report counts the calls of each, not which one a printed date came from)" +
                (found.starters.empty() ? ""
                                        : "; it binds " + joined(found.starters) +
                                              " too, and a static program it starts is neither shifted nor reported");
    } else if (!others.empty()) {
        a.result = verdict::not_shifted;
        a.why = name + " reads the clock through " + joined(others) + " only, which the library does not shift";
    } else {
        a.why = name + " and its libraries bind no clock function" +
                (later.empty() ? ", nor a function that starts programs or loads objects; the loader cannot show a "
                                 "clock it reads by a system call of its own"
                               : unseen);
    }
}

// libstdc++'s std::future::wait_until() on system_clock waits on a raw futex
// with the absolute deadline; the steady clock's has another name.
const char future_wait_until[] =
    "_ZNSt28__atomic_futex_unsigned_base19_M_futex_wait_untilEPjjbNSt6chrono8durationIlSt5ratioILl1ELl1EEEENS2_IlS3_"
    "ILl1ELl1000000000EEEE";

// A wall-clock wait the binding shows that no preload translates, as the
// verdict names it (which mode reaches it too), or null.
const char *wait_of(const std::string &symbol) {
    if (symbol == future_wait_until)
        return "std::future::wait_until() on system_clock, a raw futex wait with a wall-clock deadline that no "
               "preload translates (syscall mode does)";
    // liburing's functions: an io_uring's timeouts are the kernel's alone.
    if (symbol.rfind("io_uring_", 0) == 0)
        return "io_uring timeouts, which the kernel keeps with no system call to translate (no mode reaches them)";
    return nullptr;
}

bool wanted_binding(const std::string &symbol) {
    return one_of(symbol, shifted_clocks) || one_of(symbol, other_clocks) || one_of(symbol, starting_functions) ||
           one_of(symbol, loading_functions) || one_of(symbol, finding_functions) ||
           one_of(symbol, system_call_functions) || wait_of(symbol) != nullptr;
}

// The bindings of the program and its libraries, ours left out, sorted; each
// a fact for --explain. 'narrow': a 32-bit program at a moment past its
// time_t, whose 32-bit names fail.
bound sort_bindings(const assess_request &request, const std::string &name, const loader_answer &answer, bool narrow,
                    assessment &a) {
    bound found;
    auto add = [](std::vector<std::string> &list, const std::string &item) {
        if (std::find(list.begin(), list.end(), item) == list.end())
            list.push_back(item);
    };
    for (const binding &b : answer.bindings) {
        if (request.ours.is_ours(b.from))
            continue;
        const std::string named = escaped(b.from) + ": " + escaped(b.symbol) +
                                  (b.version.empty() ? "" : "@" + escaped(b.version)) + " to " + escaped(b.to);
        if (const char *wait = wait_of(b.symbol)) {
            if (request.explain)
                a.facts.push_back({"binds", named + " (waits on the wall clock)"});
            add(found.waits, wait);
            continue;
        }
        const bool starts = one_of(b.symbol, starting_functions);
        const bool loads = one_of(b.symbol, loading_functions);
        const bool finds = one_of(b.symbol, finding_functions);
        if (starts || loads || finds || one_of(b.symbol, system_call_functions)) {
            if (request.explain)
                a.facts.push_back({"binds", named + (starts  ? " (starts programs)"
                                                     : loads ? " (loads objects)"
                                                     : finds ? " (finds functions by name)"
                                                             : " (makes system calls)")});
            add(starts ? found.starters : loads ? found.loaders : finds ? found.finders : found.system_calls,
                b.symbol + "()");
            continue;
        }
        // The clock library defines time and __time64, the wall-clock
        // library the others; the report library hands every call on.
        const bool answers =
            request.ours.shifts(b.to) && (!request.ours.time_only || one_of(b.symbol, shifted_clocks));
        // A 32-bit time_t name (every one but the *64 forms) fails past 2038
        // and before 1901.
        const bool overflows = answers && narrow && b.symbol.size() > 2 &&
                               b.symbol.compare(b.symbol.size() - 2, 2, "64") != 0;
        if (request.explain)
            a.facts.push_back({"binds", named + (overflows ? " (32-bit time_t: EOVERFLOW at this moment)"
                                                 : answers ? " (shifted)" : " (not shifted)")});
        add(overflows ? found.overflowing : answers ? found.shifted : found.others, b.symbol + "()");
    }
    if (!found.overflowing.empty()) {
        a.warning = name + " has a 32-bit time_t; its " + joined(found.overflowing) +
                    (found.overflowing.size() == 1 ? " fails" : " fail") + " with EOVERFLOW " +
                    beyond_32bit(request.moment) + ", returning -1 (1969-12-31T23:59:59Z) where a shifted date was due";
        for (auto f = found.overflowing.rbegin(); f != found.overflowing.rend(); ++f)
            found.others.insert(found.others.begin(), *f + " with a 32-bit time_t");
    }
    return found;
}

// A program that starts in secure-execution mode, where the loader ignores
// LD_PRELOAD: certain, or dependent on capabilities the caller holds.
void secure_verdict(const std::string &name, execution mode, const std::string &why_secure, bool noting,
                    assessment &a) {
    const bool certain = mode == execution::secure;
    if (noting)
        a.facts.push_back({"execution", (certain ? "secure-execution mode: " : "may be secure-execution mode: ") + why_secure});
    a.result = certain ? verdict::not_shifted : verdict::cannot_tell;
    const std::string starts = name + (certain ? " starts" : " may start") + " in secure-execution mode (" + why_secure + ")";
    a.why = starts + ", where the loader ignores LD_PRELOAD";
    a.warning = starts + (certain ? "; the loader will not preload the library, so its clock is not shifted"
                                  : ", so its clock may not be shifted");
}

// A program no loader starts, in preload mode: its own reads stay real.
void loaderless_verdict(const std::string &name, const elf_file &elf, const preload_libraries &ours, assessment &a) {
    if (elf.type == ET_EXEC || elf.static_pie) {
        const std::string kind = elf.static_pie ? " is a static-pie executable" : " is a static executable";
        a.why = name + kind + "; no loader starts it to preload the library" + own_reads_stay_real(ours);
        a.warning = name + kind + "; the loader will not preload the library, so its clock is not shifted";
        return;
    }
    a.why = name + " has no PT_INTERP and no DF_1_PIE: a shared object or a loader run as a command, "
                   "whose preloading its headers do not tell";
    a.warning = name + " has no PT_INTERP and no DF_1_PIE: cannot tell whether a loader preloads the "
                       "library, so its clock may not be shifted";
}

// The ELF file read, as a fact, and what execve would refuse in it; false
// where that settles the assessment.
bool read_program(const assess_request &request, const std::string &path, const std::string &name, execution mode,
                  elf_file &elf, assessment &a) {
    elf = read_elf_file(path.c_str());
    if (elf.status != elf_status::ok) {
        if (request.explain)
            a.facts.push_back({"program", name + ": unreadable: " + escaped(elf.reason)});
        // Only for a kind of ours: the kernel may hand another machine's
        // program to an emulator before reading its program headers.
        if (elf.exec_error != 0 && request.ours.clock_for(elf) != nullptr) {
            a.failure = exit_status_for(elf.exec_error);
            a.failure_message = "cannot run '" + name + "': " + why_execve_failed(path, elf.exec_error);
            return false;
        }
        if (mode != execution::secure) {
            a.why = "cannot read " + name + " (" + escaped(elf.reason) + ")";
            return false;
        }
        return true;
    }
    if (request.explain)
        a.facts.push_back({"program", name + ": " + describe_elf_kind(elf) +
                                      (elf.has_interpreter ? ", PT_INTERP " + escaped(elf.interpreter)
                                       : elf.static_pie    ? ", no PT_INTERP, DF_1_PIE in DT_FLAGS_1"
                                                           : ", no PT_INTERP")});
    if (elf.type != ET_EXEC && elf.type != ET_DYN) {
        a.failure = exit_status_for(ENOEXEC);
        a.failure_message = "cannot run '" + name + "': " + std::strerror(ENOEXEC);
        return false;
    }
    return true;
}

// The program at the end of the chain, an ELF file the kernel will start:
// the mode its run uses, then the verdict of the first rule that settles it.
void assess_program(const assess_request &request, const std::string &path, const how_started &started,
                    assessment &a) {
    // Facts are for --explain: a run pays only for its decision.
    const bool noting = request.explain;
    const std::string name = escaped(path);
    std::string why_secure;
    const execution mode = execution_mode(path, why_secure, started.no_new_privs);
    elf_file elf;
    if (!read_program(request, path, name, mode, elf, a))
        return;
    if (request.syscalls_requested)
        return syscall_verdict(name, mode, why_secure, noting, "", a);
    if (mode != execution::normal)
        return secure_verdict(name, mode, why_secure, noting, a);
    if (noting)
        a.facts.push_back({"execution", "normal: no set-ID bit or file capability raises your credentials"});
    // A program whose own code reads the clock, not libc's, runs under the
    // tracer where it can: no preload would reach its reads.
    const std::string own_reads = elf.status == elf_status::ok ? reads_by_system_calls(name, elf) : "";
    if (!own_reads.empty() && request.syscalls_available && !request.ours.time_only)
        return syscall_verdict(name, mode, why_secure, noting, own_reads, a);
    if (started.clears_environment) {
        a.result = verdict::not_shifted;
        a.why = name + " starts in an environment setpriv --reset-env clears, without LD_PRELOAD and "
                       "SLEWTICK_OFFSET";
        a.warning = a.why + ", so its clock is not shifted";
        return;
    }
    if (!elf.has_interpreter)
        return loaderless_verdict(name, elf, request.ours, a);
    const std::string *library = request.ours.clock_for(elf);
    if (library == nullptr) {
        // A musl program where only glibc's build of its kind is installed
        // (or the reverse) is named with its C library, which is all that
        // tells it from the kind the library is.
        const std::string other = request.ours.other_libc_for(elf);
        const std::string kind = describe_elf_kind(elf) + (other.empty() ? "" : other == "glibc" ? " musl" : " glibc");
        const std::string libraries = request.ours.kinds() + (other.empty() ? "" : ", built for " + other + " only");
        if (noting)
            a.facts.push_back({"library", "none for " + kind + ": the library is " + libraries});
        a.result = verdict::not_shifted;
        a.why = "no library for " + kind + " programs such as " + name + "; a run refuses it (exit 125)";
        a.refusal = "cannot preload the library into " + name + ": it is an " + kind + " program and the library is " +
                    libraries;
        return;
    }
    if (noting) {
        a.facts.push_back({"library", escaped(*library)});
        if (const std::string *wallclock = request.ours.wallclock_for(elf))
            a.facts.push_back({"library", escaped(*wallclock)});
    }
    // Go's and Free Pascal's runtimes read the clock themselves, never
    // through libc, so no preloaded library reaches Go's time.Now() or
    // Pascal's Now; a run says so whatever its C code binds, which only the
    // loader shows.
    const bool go = !elf.go_mark.empty(), pascal = !go && !elf.pascal_mark.empty();
    if (go && noting)
        a.facts.push_back({"program", name + ": Go program: " + elf.go_mark +
                                      "; Go reads the clock through the vDSO, not through libc"});
    if (pascal && noting)
        a.facts.push_back({"program", name + ": Free Pascal program: " + elf.pascal_mark +
                                      "; Free Pascal reads the clock by system calls of its own, not through libc"});
    if (go)
        a.warning = name + " is a Go program: Go reads the clock through the vDSO, not through libc, so its "
                           "time.Now() is not shifted";
    if (pascal)
        a.warning = name + " is a Free Pascal program: Free Pascal reads the clock by system calls of its own, not "
                           "through libc, so its Now is not shifted";
    const bool past_32bit = request.moment > INT32_MAX || request.moment < INT32_MIN;
    const bool narrow = elf.elf_class == ELFCLASS32 && past_32bit;
    if (!request.explain && (go || pascal || !narrow))
        return;
    if (int error = predicted_error(elf.interpreter)) {
        a.failure = exit_status_for(error);
        a.failure_message = "cannot run '" + name + "': " + why_execve_failed(path, error);
        return;
    }
    const loader_answer answer = ask_loader(elf.interpreter, elf, path, request.preload, wanted_binding);
    if (!answer.missing.empty()) {
        std::vector<std::string> names;
        for (const std::string &missing : answer.missing)
            names.push_back(escaped(missing));
        a.failure = exit_not_found;
        a.failure_message = "cannot run '" + name + "': the loader does not find " + joined(names) + ", which " +
                            (names.size() == 1 ? "it or a library of its needs" : "it or its libraries need") +
                            " (DT_NEEDED)";
        return;
    }
    if (!answer.answered) {
        if (noting)
            a.facts.push_back({"bindings", "cannot tell: " + answer.why_not});
        a.why = "where " + name + " binds its clock functions cannot be asked: " + answer.why_not;
        if (narrow)
            a.warning = "cannot tell whether " + name + " has a 32-bit time_t (" + answer.why_not + "); if it has, "
                        "its time() fails with EOVERFLOW " + beyond_32bit(request.moment) + ", returning -1 "
                        "(1969-12-31T23:59:59Z) where a shifted date was due";
        return;
    }
    const bound found = sort_bindings(request, name, answer, narrow, a);
    if (go || pascal)
        runtime_verdict(name,
                        go ? "a Go program, and Go's time.Now() reads the clock through the vDSO, not through libc"
                           : "a Free Pascal program, and Free Pascal's Now reads the clock by a system call of its "
                             "own, not through libc",
                        found.shifted, request.ours, a);
    else if (!request.ours.time_only && found.others.empty())
        wall_clock_verdict(request, name, found, unserved_kind(request.ours, elf), a);
    else
        bindings_verdict(name, found, request.ours.time_only, a);
    // Waits are no reads of the clock: said, whatever the verdict.
    if (!found.waits.empty())
        a.why += "; it waits by " + joined(found.waits, "; and by ");
}

// The real time, past any shift this process runs under: the kernel's.
int64_t kernel_now() {
#ifdef SYS_clock_gettime64
    struct {
        int64_t seconds, nanoseconds;
    } now{};
    syscall(SYS_clock_gettime64, CLOCK_REALTIME, &now);
    return now.seconds;
#else
    struct timespec now{};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
#endif
}

// Whether 'path' is this very command, as readlink names it (as the
// libraries are found, and as valgrind answers for its client).
bool this_command(const std::string &path) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    struct stat one, other;
    return stat(path.c_str(), &one) == 0 && stat(buffer, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

// A slewtick run inside this one: it sets its own offset and its own
// libraries' entries in place of this run's, so its run is the one judged.
void nested_verdict(const assess_request &request, const std::string &path, const std::vector<std::string> &arguments,
                    assessment &a) {
    const std::string name = escaped(path);
    if (!this_command(path)) {
        a.why = name + " is a slewtick of another installation, which sets its own offset and libraries; its run is "
                       "not judged here";
        return;
    }
    const nested_run run = read_nested_run(arguments);
    if (!run.runs) {
        a.why = run.why;
        return;
    }
    if (!run.time_only && request.ours.time_only) {
        a.why = "the nested slewtick shifts every wall clock, with a library this run (-t) does not name";
        return;
    }
    const int64_t now = kernel_now();
    const offset_reading offset = read_offset(run.offset, now);
    if (!offset.ok) {
        a.why = "the nested slewtick refuses OFFSET '" + escaped(run.offset) + "': " + offset.error + " (125)";
        return;
    }
    // With -t it drops the wall-clock library's entries it finds.
    const preload_libraries ours = run.time_only ? request.ours.as_time_only() : request.ours;
    const char *shell = std::getenv("SHELL");
    std::vector<std::string> command = run.command;
    if (command.empty())
        command.push_back(shell != nullptr && *shell != '\0' ? shell : "/bin/sh");
    const std::string preload = compose_preload(ours, request.preload.c_str());
    assess_request inner{command[0], std::vector<std::string>(command.begin() + 1, command.end()),
                         request.path_variable, ours, preload, now + offset.seconds, request.explain};
    inner.syscalls_requested = run.syscalls;
    inner.syscalls_available = request.syscalls_available;
    const assessment judged = assess(inner);
    const std::string seconds = (offset.seconds < 0 ? "" : "+") + std::to_string(offset.seconds) + " seconds";
    if (request.explain)
        a.facts.push_back({"offset", "the nested slewtick's own, " + seconds + ", in place of this run's"});
    a.facts.insert(a.facts.end(), judged.facts.begin(), judged.facts.end());
    if (judged.resolve_error != 0) {
        a.failure = exit_status_for(judged.resolve_error);
        a.failure_message = "the nested slewtick cannot run '" + escaped(command[0]) + "': " +
                            std::strerror(judged.resolve_error);
        return;
    }
    a.result = judged.result;
    a.why = "the nested slewtick runs " + escaped(judged.path) + " with its own offset, " + seconds + ": " + judged.why;
    a.warning = judged.warning;
    a.refusal = judged.refusal;
    a.failure = judged.failure;
    a.failure_message = judged.failure_message;
}

// Where the chain from COMMAND to the program that runs stands: the file the
// kernel is asked to start next and its arguments, the scripts seen (only
// they can loop), and what the current execve was asked to run.
struct chain {
    std::string current;
    std::vector<std::string> arguments;
    std::vector<std::pair<dev_t, ino_t>> seen;
    // The scripts seen before the current execve, and the #! lines the
    // kernel is following in it.
    size_t seen_before_execve = 0;
    int nested = 0;
    how_started started;
    std::string execve_path;  // for execvp's shell
    std::vector<std::string> execve_arguments;

    // Another execve, as a wrapper or execvp's shell makes it.
    void execve(const std::string &path, std::vector<std::string> words) {
        current = execve_path = path;
        arguments = execve_arguments = std::move(words);
        seen_before_execve = seen.size();
        nested = 0;
    }
};

// A #! line: its interpreter runs next, with the script's path (and the
// line's argument) before the arguments. False where the chain ends here.
bool follow_script(const assess_request &request, const std::string &interpreter,
                   const std::optional<std::string> &argument, chain &c, assessment &a) {
    const std::string name = escaped(c.current);
    struct stat status;
    const auto again = stat(c.current.c_str(), &status) != 0
                           ? c.seen.end()
                           : std::find(c.seen.begin(), c.seen.end(), std::make_pair(status.st_dev, status.st_ino));
    if (again != c.seen.end() && static_cast<size_t>(again - c.seen.begin()) < c.seen_before_execve) {
        // Through a wrapper each start is an execve of its own: no ELOOP ends it.
        a.why = "#! lines and env lead from " + escaped(a.path) + " back to " + name +
                ", which a run would start again and again";
        return false;
    }
    if (again != c.seen.end()) {
        a.failure = exit_status_for(ELOOP);
        a.failure_message = "cannot run '" + escaped(a.path) + "': its #! lines loop back to " + name;
        return false;
    }
    // Linux follows five #! lines in one execve, and fails a sixth with
    // ELOOP; a limit of the kernel's, so not taken as certain.
    if (++c.nested > 5) {
        a.why = "the #! lines from " + escaped(a.path) + " are nested more than five deep, as far as "
                "Linux is known to follow them; a run may fail with ELOOP";
        return false;
    }
    c.seen.emplace_back(status.st_dev, status.st_ino);
    if (request.explain) {
        a.facts.push_back({"script", name + ": #!" + escaped(interpreter) + (argument ? " " + escaped(*argument) : "")});
        a.facts.push_back({"runs", escaped(interpreter) + " (the interpreter of " + name + ")"});
    }
    c.arguments.insert(c.arguments.begin(), c.current);
    if (argument)
        c.arguments.insert(c.arguments.begin(), *argument);
    c.current = interpreter;
    return true;
}

// A file the kernel refuses (ENOEXEC): execvp, here or in a wrapper, hands
// the file it was asked to run to /bin/sh, for which a #! line is a comment.
void follow_shell(const assess_request &request, const std::string &start, chain &c, assessment &a) {
    if (request.explain) {
        a.facts.push_back({"script", escaped(c.current) +
                                         (start.compare(0, 2, "#!") == 0
                                              ? ": a #! line the kernel refuses (no interpreter, or one whose name "
                                                "does not end in its first 256 bytes)"
                                              : ": neither ELF nor #!") +
                                         ", so execvp hands " +
                                         (c.current == c.execve_path ? "it" : escaped(c.execve_path)) + " to /bin/sh"});
        a.facts.push_back({"runs", "/bin/sh (execvp's shell for " + escaped(c.execve_path) + ")"});
    }
    std::vector<std::string> words = c.execve_arguments;
    words.insert(words.begin(), c.execve_path);
    c.execve("/bin/sh", std::move(words));
}

// A system wrapper: the command it runs is next. False where the chain ends here.
bool follow_wrapper(const assess_request &request, const std::string &wrapper, chain &c, assessment &a) {
    const wrapped w = unwrap(wrapper, c.arguments);
    if (w.outcome != wrapped::runs) {
        wrapper_verdict(request, wrapper, w, a);
        return false;
    }
    int error;
    const std::string found = resolve_command(w.command[0], request.path_variable, error);
    if (error != 0) {
        a.failure = exit_status_for(error);
        a.failure_message = wrapper + " cannot run '" + escaped(w.command[0]) + "': " + std::strerror(error);
        return false;
    }
    if (request.explain)
        a.facts.push_back({"runs", escaped(found) + " (the command " + escaped(c.current) + " runs" +
                                       (w.clears_environment ? ", in an environment it clears" : "") +
                                       (w.no_new_privs ? ", under no_new_privs" : "") + ")"});
    c.started.clears_environment = c.started.clears_environment || w.clears_environment;
    c.started.no_new_privs = c.started.no_new_privs || w.no_new_privs;
    c.execve(found, std::vector<std::string>(w.command.begin() + 1, w.command.end()));
    return true;
}

} // namespace

assessment assess(const assess_request &request) {
    assessment a;
    if (request.syscalls_requested)
        a.mode = run_mode::syscalls;
    a.path = resolve_command(request.command, request.path_variable, a.resolve_error);
    if (a.resolve_error != 0)
        return a;
    const bool searched = request.command.find('/') == std::string::npos;
    if (request.explain)
        a.facts.push_back({"runs", escaped(a.path) + " (COMMAND" +
                                       (searched ? std::string(" ") + escaped(request.command) + ", found in " +
                                                       (request.path_variable ? "PATH"
                                                                              : "/bin:/usr/bin, execvp's path when "
                                                                                "PATH is unset")
                                                 : "") +
                                       ")"});
    chain c;
    c.execve(a.path, request.arguments);
    for (;;) {
        if (int error = predicted_error(c.current)) {
            a.failure = exit_status_for(error);
            a.failure_message = "cannot run '" + escaped(a.path) + "': " + why_execve_failed(a.path, error);
            return a;
        }
        const std::optional<std::string> start = read_start(c.current);
        std::string interpreter;
        std::optional<std::string> argument;
        if (start && interpreter_line(*start, interpreter, argument)) {
            if (!follow_script(request, interpreter, argument, c, a))
                return a;
            continue;
        }
        const bool elf = start && start->compare(0, SELFMAG, ELFMAG) == 0;
        if (start && !elf) {
            follow_shell(request, *start, c, a);
            continue;
        }
        const std::string base = base_name(c.current);
        if (elf && base == "slewtick") {
            nested_verdict(request, c.current, c.arguments, a);
            return a;
        }
        // Only the system's wrappers are taken at their word: a program of
        // any other owner can take the name.
        if (elf && is_exec_wrapper(base) && !system_file(c.current).empty()) {
            if (!follow_wrapper(request, base, c, a))
                return a;
            continue;
        }
        assess_program(request, c.current, c.started, a);
        return a;
    }
}

} // namespace slewtick
