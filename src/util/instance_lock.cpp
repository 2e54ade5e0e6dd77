#include "util/instance_lock.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include "util/files.hpp"
#include "util/print.hpp"

namespace util {

InstanceLock InstanceLock::Take(const std::string& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        Fatal("", "mkdir " + folder + ": " + std::strerror(errno));
    }
    const std::string path = JoinPath(folder, "instance.lock");
    // Close-on-exec: the shell commands the program runs must not inherit the lock and keep it
    // after the program has ended.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Fatal("", "open " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return InstanceLock(folder, -1);
        Fatal("", "lock " + path + ": " + std::strerror(error));
    }
    return InstanceLock(folder, fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        folder_ = std::move(other.folder_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing the descriptor releases the lock.
InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace util
