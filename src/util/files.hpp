#pragma once
// Files, paths and shell commands.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// The folder that holds the running executable; a failure is a fatal stop.
std::string ExecutableFolder();

// Joins with "/" and cleans the result lexically (repeated separators, "." and ".." steps).
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view path);

// The whole content of a file.
TextResult ReadFile(const std::string& path);

// Copies a file and prints "Bytes Written: N"; every failure is a fatal stop.
Error CopyFile(const std::string& source, const std::string& destination);

// Runs `bash -c commandLine` and returns its standard output.
TextResult RunCommand(const std::string& commandLine);

}  // namespace util
