/*
 * Wraps POSIX file calls, lexical path handling and a bash subprocess for the rest of the program.
 * The file reads return their text together with an Error instead of stopping, while
 * ExecutableFolder and CopyFile call Fatal on any failure. A scope guard holds each descriptor and
 * closes it on every return path. Each failure message is built from errno right after the call
 * that failed. RunCommand runs through GLib's g_spawn_sync, and unique_ptr deleters free the
 * captured buffers.
 */
#include "util/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/print.hpp"

namespace util {
namespace {

// Closes the descriptor when the scope ends, so every early return and every Fatal-free exit
// releases it; a negative fd is ignored.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno when called, so it must run before anything else can change errno; the returns below
// build it inside the return expression, before the closer's destructor runs.
std::string errnoText(const std::string& operation, const std::string& path) {
    return operation + " " + path + ": " + std::strerror(errno);
}

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace

// Works only on the text and never touches the file system. Example: "a/./b/../../../c" keeps a
// and b, pops both, then keeps ".." because the path is relative, and gives "../c"; "/../x" gives
// "/x".
std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The "<=" also visits the part after the last slash; that part ends at size(), so start
    // becomes size()+1 and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // A ".." that cannot cancel a real name is kept in a relative path and dropped at the
            // root, where there is nothing above.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += '/';
        result += parts[i];
    }
    // Covers an empty or all-"." relative input, such as "./" or "a/..".
    if (result.empty()) result = ".";
    return result;
}

std::string JoinPath(std::string_view a, std::string_view b) {
    // Two empty parts give the empty text, not "."; a b that begins with "/" is still appended
    // under a, so "x" and "/y" give "x/y".
    if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
    if (b.empty()) return CleanPath(a);
    return CleanPath(std::string(a) + "/" + std::string(b));
}

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    // readlink does not add a terminating NUL, so the returned length bounds the string built
    // below.
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length < 0) Fatal("", errnoText("readlink", "/proc/self/exe"));
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    auto slash = path.rfind('/');
    // An executable directly under the root gives "/" rather than an empty folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Example: "archive.tar.gz" gives ".gz", and ".bashrc" gives the whole name.
std::string_view Extension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

TextResult ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"", errnoText("open", path)};
    FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {"", errnoText("stat", path)};
    std::string text;
    // The size only reserves space; reading continues to end of file, so a file that grew after
    // fstat is still read whole.
    text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Text read before the failure is returned with the error.
            return {text, errnoText("read", path)};
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return {text, std::nullopt};
}

FilePrefix ReadFilePrefix(const std::string& path, std::size_t limit) {
    FilePrefix result;
    // O_NONBLOCK keeps open from waiting for a writer when the path is a named pipe; the S_ISREG
    // check below then refuses it before any read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errnoText("open", path);
        return result;
    }
    FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = errnoText("stat", path);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = path + " is not a regular file";
        result.notRegular = true;
        return result;
    }
    result.size = static_cast<std::uintmax_t>(info.st_size);
    // Example: limit 4096 on a 100-byte file sizes the buffer to 100; on a 1 MB file, to 4096.
    result.text.resize(std::min<std::uintmax_t>(limit, result.size));
    std::size_t filled = 0;
    while (filled < result.text.size()) {
        ssize_t n = ::read(fd, result.text.data() + filled, result.text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.error = errnoText("read", path);
        // A read of zero bytes is end of file with no error; the text is cut to what was filled.
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    result.text.resize(filled);  // a file that shrank since fstat
    return result;
}

std::string SizeText(std::uintmax_t bytes) {
    constexpr std::uintmax_t kKilo = 1024;
    if (bytes < kKilo) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Rounds to the nearest KB: 1536 bytes gives (1536+512)/1024 = 2, "2 KB".
    if (bytes < kKilo * kKilo) return std::to_string((bytes + kKilo / 2) / kKilo) + " KB";
    // Tenths of a MB, rounded: 3355443 bytes gives (33554430+524288)/1048576 = 32, written "3.2
    // MB".
    const std::uintmax_t tenths = (bytes * 10 + kKilo * kKilo / 2) / (kKilo * kKilo);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

void CopyFile(const std::string& source, const std::string& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fatal("", errnoText("open", source));
    FdCloser inCloser{in};
    // Creates or empties the destination with mode 0666 before the umask.
    int out = ::open(destination.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) Fatal("", errnoText("open", destination));
    FdCloser outCloser{out};
    long long total = 0;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fatal("", errnoText("read", source));
        if (n == 0) break;
        // write may accept fewer bytes than asked, so each chunk is written in a loop until all of
        // it is out; a write of zero is treated as a failure.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) Fatal("", errnoText("write", destination));
            done += w;
        }
        total += n;
    }
    std::printf("Bytes Written: %lld\n", total);
    std::fflush(stdout);
}

TextResult RunCommand(const std::string& commandLine) {
    const char* argv[] = {"bash", "-c", commandLine.c_str(), nullptr};
    char* out = nullptr;
    char* err = nullptr;
    int waitStatus = 0;
    GError* spawnError = nullptr;
    // G_SPAWN_SEARCH_PATH finds bash through PATH; out and err receive the command's captured
    // output and error streams.
    gboolean started = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                    nullptr, nullptr, &out, &err, &waitStatus, &spawnError);
    std::unique_ptr<char, decltype(&g_free)> outOwner(out, g_free);
    std::unique_ptr<char, decltype(&g_free)> errOwner(err, g_free);
    GErrorPtr spawnOwner(spawnError);
    std::string failure;
    // The checks run in this order: could not start, exited non-zero, killed by a signal; an exit
    // status of zero falls through to success.
    if (!started) {
        failure = spawnError->message;
    } else if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0) {
        failure = "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    } else if (WIFSIGNALED(waitStatus)) {
        failure = std::string("signal: ") + strsignal(WTERMSIG(waitStatus));
    }
    if (!failure.empty()) {
        // The command's own standard error stays inside the error value; only this short
        // diagnostic is shown.
        std::fprintf(stderr, "%s", failure.c_str());
        return {"", failure};
    }
    // The output is taken as a C string, so it ends at its first NUL byte.
    return {out != nullptr ? std::string(out) : std::string(), std::nullopt};
}

}  // namespace util
