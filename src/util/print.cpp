#include "util/print.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

enum class Destination { StandardError, LogFile, StandardOutput };

// The standard logger and PrintOrv's numbering. Every write below happens under `printing`,
// which is what keeps numbered lines unique and ordered and a Log entry's two lines together.
struct Printer {
    std::recursive_mutex printing;
    std::int64_t printIndex = 0;
    int file = -1;
    Destination destination = Destination::StandardError;
    bool withLocation = false;
};

Printer& printer() {
    static Printer instance;
    return instance;
}

std::string localTime(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes one logger entry; the caller holds the printing lock.
// Where an entry was written. Clang 14 with this C++ library has no std::source_location,
// but both compilers offer the builtins it is made of.
struct SourceLocation {
    static SourceLocation current(const char* file = __builtin_FILE(),
                                  unsigned line = __builtin_LINE()) {
        return {file, line};
    }
    const char* file_name() const { return file; }
    unsigned line() const { return lineNumber; }

    const char* file;
    unsigned lineNumber;
};

void writeEntry(std::string_view message, const SourceLocation& where) {
    Printer& p = printer();
    std::string line = localTime("%Y/%m/%d %H:%M:%S ");
    if (p.withLocation) {
        std::string_view file = where.file_name();
        if (auto slash = file.rfind('/'); slash != std::string_view::npos) {
            file.remove_prefix(slash + 1);
        }
        line += std::string(file) + ":" + std::to_string(where.line()) + ": ";
    }
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    switch (p.destination) {
        case Destination::StandardError:
            writeAll(STDERR_FILENO, line);
            break;
        case Destination::LogFile:
            writeAll(p.file, line);
            break;
        case Destination::StandardOutput:
            std::fflush(stdout);
            writeAll(STDOUT_FILENO, line);
            break;
    }
}

std::string withoutColours(std::string text) {
    for (std::string_view code : {Reset, Yellow, Green, White, Red, Purple, Blue}) {
        for (auto at = text.find(code); at != std::string::npos; at = text.find(code, at)) {
            text.erase(at, code.size());
        }
    }
    return text;
}

std::string numbered(std::int64_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(index));
    return buffer;
}

void printColoured(std::string_view colour, std::string_view text) {
    std::string line(colour);
    line += text;
    line += Reset;
    PrintOrv(line);
}

}  // namespace

void PrintOrv(std::string_view text) {
    Printer& p = printer();
    std::lock_guard lock(p.printing);
    std::string number = numbered(p.printIndex);
    std::string console = std::string(Gray) + number + " | " + localTime("%H:%M:%S") + " | " +
                          std::string(Reset) + std::string(text) + "\n";
    std::fputs(console.c_str(), stdout);
    std::fflush(stdout);
    writeEntry(withoutColours(number + " | " + std::string(text)), SourceLocation::current());
    ++p.printIndex;
}

void PrintRed(std::string_view text) {
    printColoured(Red, text);
}
void PrintBlue(std::string_view text) {
    printColoured(Blue, text);
}
void PrintYellow(std::string_view text) {
    printColoured(Yellow, text);
}
void PrintPurple(std::string_view text) {
    printColoured(Purple, text);
}

void LogEntry(std::string_view text) {
    std::lock_guard lock(printer().printing);
    writeEntry(text, SourceLocation::current());
}

void Log(std::string_view text) {
    Printer& p = printer();
    std::lock_guard lock(p.printing);
    writeEntry(text, SourceLocation::current());
    // The bare copy goes to the log file only while it is open; otherwise it is lost silently.
    if (p.file >= 0) {
        writeAll(p.file, std::string(text) + "\n");
    }
}

void Fatal(std::string_view text, std::string_view errorText) {
    {
        std::lock_guard lock(printer().printing);
        writeEntry(std::string(text) + std::string(errorText), SourceLocation::current());
    }
    std::fflush(stdout);
    std::_Exit(1);
}

void CreateLog(const std::string& folder) {
    std::string path = folder + "/orvu.log";
    // The log holds the user's questions and the errors of the answers: the user's alone. A
    // log left readable to others by an earlier version is closed to them as well.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fatal("", std::string("open ") + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        ::fchmod(fd, info.st_mode & 0700);
    }
    Printer& p = printer();
    std::lock_guard lock(p.printing);
    p.file = fd;
    p.destination = Destination::LogFile;
    p.withLocation = true;
}

void CloseLogFile() {
    Printer& p = printer();
    std::lock_guard lock(p.printing);
    p.destination = Destination::StandardOutput;
    if (p.file >= 0) {
        ::close(p.file);
        p.file = -1;
    }
}

std::int64_t NextPrintIndex() {
    std::lock_guard lock(printer().printing);
    return printer().printIndex;
}

void ResetPrintingForTests() {
    Printer& p = printer();
    std::lock_guard lock(p.printing);
    if (p.file >= 0) ::close(p.file);
    p.file = -1;
    p.printIndex = 0;
    p.destination = Destination::StandardError;
    p.withLocation = false;
}

}  // namespace util
