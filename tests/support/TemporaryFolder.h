#pragma once

#include <glib.h>

#include <filesystem>
#include <stdexcept>

namespace halvorn::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the test is done.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char* made = g_dir_make_tmp("halvorn-test-XXXXXX", nullptr);
        if (!made)
            throw std::runtime_error("no temporary folder");
        path_ = made;
        g_free(made);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace halvorn::testing
