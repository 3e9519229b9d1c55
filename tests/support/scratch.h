// A directory of one test's own under /tmp, removed with everything in it,
// and small ways to fill it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace slewtick_test {

class scratch_directory {
public:
    scratch_directory() {
        char name[] = "/tmp/slewtick-test-XXXXXX";
        if (mkdtemp(name) != nullptr)
            path_ = name;
        // Other users run some of the tests' programs from here.
        chmod(path_.c_str(), 0755);
    }
    ~scratch_directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

    // A copy of 'from' at 'name' (directories made as needed), with 'mode'.
    std::string copy(const std::string &from, const std::string &name, mode_t mode = 0755) const {
        std::filesystem::path to = path_ / name;
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        chmod(to.c_str(), mode);
        return to.string();
    }

    std::string write(const std::string &name, const std::string &text, mode_t mode = 0755) const {
        std::filesystem::path to = path_ / name;
        std::filesystem::create_directories(to.parent_path());
        std::ofstream(to) << text;
        chmod(to.c_str(), mode);
        return to.string();
    }

private:
    std::filesystem::path path_;
};

} // namespace slewtick_test
