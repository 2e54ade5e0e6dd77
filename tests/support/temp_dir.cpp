/*
 * TempDir makes a uniquely named folder through g_dir_make_tmp and deletes it with all contents
 * when destroyed. Write creates a file under it together with any missing parent folders, and
 * ReadAll returns a whole file as bytes.
 */
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <glib.h>

namespace testing_support {

TempDir::TempDir() {
    // On failure GLib fills `error`; its message is copied before the error is freed, then thrown.
    GError* error = nullptr;
    char* made = g_dir_make_tmp("orvu-test-XXXXXX", &error);
    if (made == nullptr) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    path_ = made;
    g_free(made);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Gives the owner full rights on the top folder before removal, in case a test took them away;
    // errors are ignored so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    return file.string();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testing_support
