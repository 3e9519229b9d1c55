// The command on damaged ELF files: --explain reports the file as unreadable
// and cannot tell, or, where execve refuses such a program, that a run
// cannot start it; a run still goes as far as starting the command, leaving
// the file to the kernel and the loader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "process.h"
#include "scratch.h"
#include "test_paths.h"

namespace {

using slewtick_test::elf_image;
using slewtick_test::elf_image_options;
using slewtick_test::process_result;
using slewtick_test::run_process;
using slewtick_test::split_lines;

constexpr int stopped_at_exec = 99;  // exec_stop's status

struct damaged_file {
    const char *name;
    bool sections;
    std::function<void(elf_image &)> damage;
    // What execve answers for such a program, as --explain and a run say
    // it; null where reading it cannot tell.
    const char *refusal = nullptr;
    bool interpreter = true;  // the image has a PT_INTERP before the damage
};

size_t segment(const elf_image &image, unsigned type) {
    for (size_t i = 0;; ++i)
        if (image.get(image.program_header(i), ELF_FIELD(Phdr, p_type)) == type)
            return image.program_header(i);
}

const damaged_file damaged_files[] = {
    {"truncated-header", true, [](elf_image &i) { i.bytes.resize(40); }},
    {"phnum-past-the-file", true,
     [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), i.bytes.size() / i.program_header_size() + 1); },
     "Exec format error (program headers past the end of the file)"},
    {"no-program-headers", true, [](elf_image &i) { i.set(0, ELF_FIELD(Ehdr, e_phnum), 0); },
     "Exec format error (no program headers)", false},
    {"interpreter-past-the-file", true,
     [](elf_image &i) { i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_offset), i.bytes.size() - 4); },
     "Input/output error (interpreter path past the end of the file)"},
    // A note that may be Go's and cannot be read: whether the clock is
    // shifted is unknown, and the kernel runs the program all the same.
    {"note-past-the-file", true,
     [](elf_image &i) {
         const size_t header = segment(i, PT_DYNAMIC);
         i.set(header, ELF_FIELD(Phdr, p_type), PT_NOTE);
         i.set(header, ELF_FIELD(Phdr, p_offset), i.bytes.size() - 4);
     }},
    {"interpreter-without-its-nul", false,
     [](elf_image &i) {
         i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), sizeof elf_image::expected_interpreter - 1);
     },
     "Exec format error (interpreter path without its NUL at the segment's end)"},
    // The kernel reads the path up to the segment's last byte, which must be a NUL.
    {"interpreter-with-a-byte-after-its-nul", false,
     [](elf_image &i) {
         i.set(segment(i, PT_INTERP), ELF_FIELD(Phdr, p_filesz), sizeof elf_image::expected_interpreter + 1);
         i.bytes[i.interpreter + sizeof elf_image::expected_interpreter] = 'x';
     },
     "Exec format error (interpreter path without its NUL at the segment's end)"},
};

class DamagedElf : public testing::Test {
protected:
    // The damaged image as an executable file in the test's directory.
    std::string write(const damaged_file &file, int elf_class = native_class) {
        elf_image_options options;
        options.elf_class = elf_class;
        options.sections = file.sections;
        options.interpreter = file.interpreter;
        elf_image image(options);
        file.damage(image);
        const std::string path = directory_ / (std::string(file.name) + (elf_class == native_class ? "" : "-other-class"));
        FILE *out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr) << path;
        if (out != nullptr) {
            std::fwrite(image.bytes.data(), 1, image.bytes.size(), out);
            std::fclose(out);
        }
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    process_result run(const std::vector<std::string> &arguments, const std::string &preload) {
        std::vector<std::string> argv = {SLEWTICK_COMMAND};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
        if (!preload.empty())
            environment.push_back("LD_PRELOAD=" + preload);
        return run_process(argv, environment, directory_.path().string());
    }

    static constexpr int native_class = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
    static constexpr int other_class = sizeof(void *) == 8 ? ELFCLASS32 : ELFCLASS64;
    slewtick_test::scratch_directory directory_;
};

std::vector<std::string> own_lines(const std::string &err) {
    std::vector<std::string> lines;
    for (const std::string &line : split_lines(err))
        if (line.rfind("slewtick: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// A program execve refuses is one a run cannot start (126), as the run
// would say it; other damage leaves the verdict to what the run shows.
TEST_F(DamagedElf, ExplainReportsTheFileAsUnreadable) {
    for (const damaged_file &file : damaged_files) {
        SCOPED_TRACE(file.name);
        write(file);
        const process_result result = run({"--explain", "1d", std::string("./") + file.name}, "");
        EXPECT_NE(result.out.find("program: ./" + std::string(file.name) + ": unreadable: "), std::string::npos)
            << result.out;
        if (file.refusal != nullptr) {
            EXPECT_EQ(result.exit_status, 126) << result.err;
            EXPECT_EQ(result.err, "slewtick: cannot run './" + std::string(file.name) + "': " + file.refusal + "\n");
            continue;
        }
        EXPECT_EQ(result.exit_status, 3) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("verdict: cannot tell: cannot read ./" + std::string(file.name)), std::string::npos)
            << result.out;
    }
}

// What --explain says of a program execve refuses is what the run says.
TEST_F(DamagedElf, ARunSaysWhyExecveRefusedTheProgram) {
    for (const damaged_file &file : damaged_files) {
        if (file.refusal == nullptr)
            continue;
        SCOPED_TRACE(file.name);
        write(file);
        const process_result result = run({"1d", std::string("./") + file.name}, "");
        EXPECT_EQ(result.exit_status, 126) << result.err;
        EXPECT_EQ(result.err, "slewtick: cannot run './" + std::string(file.name) + "': " + file.refusal + "\n");
    }
}

TEST_F(DamagedElf, ARunStillStartsTheCommand) {
    for (const damaged_file &file : damaged_files) {
        SCOPED_TRACE(file.name);
        write(file);
        const process_result result = run({"1d", std::string("./") + file.name}, EXEC_STOP);
        EXPECT_EQ(result.exit_status, stopped_at_exec) << result.err;
        EXPECT_NE(result.err.find("exec_stop: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(file.name), std::string::npos) << result.err;
        EXPECT_LE(own_lines(result.err).size(), 1u) << result.err;
    }
}

// The command reads none of the user's LD_PRELOAD entries: a damaged one is
// kept for the loader to judge. The entries are of the other ELF class, as in a list that serves 32- and
// 64-bit programs, so that the loader ignores them in the command itself
// rather than fail on them before the command runs.
TEST_F(DamagedElf, ADamagedPreloadEntryIsKeptAndTheRunGoesOn) {
    for (const damaged_file &file : damaged_files) {
        SCOPED_TRACE(file.name);
        const std::string entry = write(file, other_class);
        const process_result result = run({"1d", "/bin/true"}, std::string(EXEC_STOP) + ":" + entry);
        EXPECT_EQ(result.exit_status, stopped_at_exec) << result.err;
        EXPECT_NE(result.err.find(":" + entry), std::string::npos) << result.err;
        EXPECT_LE(own_lines(result.err).size(), 1u) << result.err;
    }
}

TEST_F(DamagedElf, ADamagedLibraryIsRefused) {
    for (const damaged_file &file : damaged_files) {
        SCOPED_TRACE(file.name);
        const std::string library = write(file);
        const process_result result = run({"-l", library, "1d", "/bin/true"}, EXEC_STOP);
        EXPECT_EQ(result.exit_status, 125) << result.err;
        EXPECT_NE(result.err.find(file.name), std::string::npos) << result.err;
    }
}

} // namespace
