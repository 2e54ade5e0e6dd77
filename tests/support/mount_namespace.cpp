/*
 * Runs a test body inside a private mount namespace so it can mount a small tmpfs and fill it up.
 * The outer process re-executes its own binary under unshare, filtered to one test and with the
 * marker variable set. Inside, InsidePrivateMountNamespace sees that variable and the body runs
 * there. SmallTmpfs exits with kCannotMount when it cannot set up its mount, which tells the outer
 * process to try the next unshare form or to skip the test.
 */
#include "support/mount_namespace.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/process.hpp"

namespace testing_support {
namespace {

constexpr const char* kInsideVariable = "ORVU_TEST_INSIDE_MOUNT_NAMESPACE";
// This exit status tells the outer process that the mount failed, not the test.
constexpr int kCannotMount = 77;

}  // namespace

bool InsidePrivateMountNamespace() {
    return std::getenv(kInsideVariable) != nullptr;
}

void RunTestInPrivateMountNamespace(const std::string& testName) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    Environment env;
    env.set[kInsideVariable] = "1";
    std::string tried;
    // As root a private mount namespace is enough; otherwise one inside a user namespace.
    for (const std::vector<std::string>& unshare :
         {std::vector<std::string>{"unshare", "--mount"},
          std::vector<std::string>{"unshare", "--map-root-user", "--mount"}}) {
        std::vector<std::string> argv = unshare;
        argv.push_back(self);
        argv.push_back("--gtest_filter=" + testName);
        ProcessResult result = RunProcess(argv, env, std::chrono::seconds(60));
        // Success needs both a zero exit status and gtest's report that exactly this one test
        // passed.
        if (result.exitStatus == 0 && result.out.find("[  PASSED  ] 1 test") != std::string::npos) {
            return;
        }
        bool ranInside = result.out.find("[ RUN      ]") != std::string::npos;
        // A run that reached the test body and failed for any reason other than the mount is a
        // real test failure.
        if (ranInside && result.exitStatus != kCannotMount) {
            FAIL() << "inside the mount namespace:\n" << result.out << result.err;
        }
        tried += "\n" + result.err;  // unshare refused, or the mount did
    }
    GTEST_SKIP() << "no tmpfs could be mounted in a private mount namespace (unshare -m, "
                    "unshare -r -m), and a read-only folder does not stop root's writes:"
                 << tried;
}

SmallTmpfs::SmallTmpfs(const std::string& size) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvu-tmpfs-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs this writable, NUL-terminated
    // copy of the pattern.
    if (::mkdtemp(buffer.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a folder: %s\n", std::strerror(errno));
        // _Exit ends the process with exactly this status and runs no exit handlers.
        std::_Exit(kCannotMount);
    }
    path_ = buffer.data();
    std::string options = "size=" + size + ",mode=0700";
    // The size option caps the filesystem, and mode=0700 limits the mount point to its owner.
    if (::mount("orvu-test", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        std::fprintf(stderr, "cannot mount a tmpfs: %s\n", std::strerror(errno));
        std::filesystem::remove(path_);
        std::_Exit(kCannotMount);
    }
}

SmallTmpfs::~SmallTmpfs() {
    ::umount(path_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool FillUp(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // Without buffering, each write goes straight to the file, so ENOSPC shows up here rather than
    // at fclose.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    // Whatever is left is smaller than a block: fill that too, a byte at a time.
    while (std::fputc('f', file) != EOF) {
    }
    // The result is true only when writing stopped because the disk is full, not because of some
    // other error.
    bool full = errno == ENOSPC;
    std::fclose(file);
    return full;
}

}  // namespace testing_support
