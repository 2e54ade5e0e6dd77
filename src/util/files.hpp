#pragma once
// Files, paths and shell commands.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// The folder that holds the running executable; a failure is a fatal stop.
std::string ExecutableFolder();

// Joins with "/" and cleans the result lexically (repeated separators, "." and ".." steps).
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);

// The part of a file name from its last "." on; empty when there is none.
std::string_view Extension(std::string_view name);

// The whole content of a file.
TextResult ReadFile(const std::string& path);

// The beginning of a regular file. The file is opened without blocking and refused before any
// read when it is not a regular file (a named pipe, a device, a folder), so a stray pipe cannot
// stall its reader. `size` is the whole file's size at opening.
struct FilePrefix {
    std::string text;
    std::uintmax_t size = 0;
    Error error;
    bool notRegular = false;  // refused unread: a pipe, a device, a folder
};
// At most `limit` bytes from the start of the file; a read that fails part-way keeps what came
// before it, with the error.
FilePrefix ReadFilePrefix(const std::string& path, std::size_t limit);

// "512 bytes", "64 KB", "3.2 MB": a size as a person reads it (KB and MB of 1024).
std::string SizeText(std::uintmax_t bytes);

// Copies a file and prints "Bytes Written: N"; every failure is a fatal stop.
void CopyFile(const std::string& source, const std::string& destination);

// Runs `bash -c commandLine` and returns its standard output.
TextResult RunCommand(const std::string& commandLine);

}  // namespace util
