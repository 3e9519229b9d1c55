// The native command meets programs of the other machines (each ABI's own
// host program, big-endian s390x among them): --explain says which machine a
// program is for, and a run refuses it, as for any program the library
// cannot be preloaded into.
#include <gtest/gtest.h>

#include <string>

#include "foreign_abis.h"
#include "process.h"
#include "test_paths.h"

namespace {

using slewtick_test::run_process;

struct foreign_program {
    const char *abi;      // the row of foreign_abis whose host program it is
    const char *machine;  // how the command names its ELF class and machine
};

const foreign_program programs[] = {
    {"aarch64", "ELF 64-bit AArch64"},
    {"armhf", "ELF 32-bit ARM"},
    {"armel", "ELF 32-bit ARM"},
    {"mips64el", "ELF 64-bit MIPS"},
    {"ppc64el", "ELF 64-bit PowerPC64"},
    {"s390x", "ELF 64-bit s390x, big-endian"},
    {"riscv64", "ELF 64-bit RISC-V"},
};

void PrintTo(const foreign_program &program, std::ostream *os) { *os << program.abi; }

class ForeignProgram : public testing::TestWithParam<foreign_program> {
protected:
    void SetUp() override {
        for (const foreign_abi &row : foreign_abis) {
            if (row.name != std::string(GetParam().abi))
                continue;
            if (*row.skipped != '\0')
                GTEST_SKIP() << row.skipped;
            host_ = row.host;
            return;
        }
        GTEST_SKIP() << "no " << GetParam().abi << " row in this build (see the configure summary)";
    }

    std::string host_;
};

TEST_P(ForeignProgram, ExplainNamesItsMachine) {
    auto explained = run_process({SLEWTICK_COMMAND, "--explain", "1d", host_, "now"}, {});
    EXPECT_EQ(explained.exit_status, 1) << explained.err;  // not shifted
    EXPECT_NE(explained.out.find(host_ + ": " + GetParam().machine), std::string::npos) << explained.out;
}

TEST_P(ForeignProgram, RunRefusesIt) {
    auto run = run_process({SLEWTICK_COMMAND, "1d", host_, "now"}, {});
    EXPECT_EQ(run.exit_status, 125);
    EXPECT_EQ(run.out, "");  // the program did not run
    EXPECT_EQ(run.err.rfind("slewtick: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().machine), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Machine, ForeignProgram, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<foreign_program> &info) { return std::string(info.param.abi); });

} // namespace
