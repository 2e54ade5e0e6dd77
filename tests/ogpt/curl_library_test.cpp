// libcurl is loaded at the first transfer: what a request gets when that fails.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ogpt/curl_library.hpp"
#include "service_fixture.hpp"

namespace {

using ogpt_testing::ServiceTest;

struct LoadCase {
    const char* name;
    const char* file;
    const char* error;  // the start of what() names the library
};

class CurlLibraryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CurlLibraryLoad, FailsWithAnErrorNamingTheLibrary) {
    const LoadCase& c = GetParam();
    try {
        ogpt::CurlLibrary library(c.file);
        FAIL() << c.file << " loaded";
    } catch (const ogpt::CurlLoadError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurlLibraryLoad,
                         ::testing::Values(LoadCase{"Missing", "libcurl-not-installed.so.4",
                                                    "cannot load libcurl-not-installed.so.4: "},
                                           LoadCase{"WithoutCurlFunctions", "libc.so.6",
                                                    "libc.so.6 lacks the function curl_"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loader reads LD_LIBRARY_PATH when a process starts, so the service meets the broken
// copy of the library in a child process (the death test's re-run of this binary), where it
// is found before the installed one.
using CurlLoadFailure = ServiceTest;

TEST_F(CurlLoadFailure, EndsEveryRequestWithAnErrorMessageNamingTheLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* before = std::getenv("LD_LIBRARY_PATH");
    std::string saved = before != nullptr ? before : "";
    std::string path = ORVU_TEST_DATA "/broken_curl";
    if (!saved.empty()) path += ":" + saved;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);

    EXPECT_EXIT(
        {
            std::vector<ogpt::Chat> first = Run("question");
            std::vector<ogpt::Chat> second = Run("again");
            std::string report = std::to_string(first.size()) + " and " +
                                 std::to_string(second.size()) + " callbacks\n";
            for (const auto* chats : {&first, &second}) {
                for (const ogpt::Chat& chat : *chats) {
                    report += chat.From + (chat.IsEnd ? " end: " : ": ") + chat.FullText + "\n";
                }
            }
            std::fputs(report.c_str(), stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "1 and 1 callbacks\n"
        "system end: There was an error: cannot load libcurl\\.so\\.4: "
        "[^\n]*broken_curl/libcurl\\.so\\.4: [^\n]+\n"
        "system end: There was an error: cannot load libcurl\\.so\\.4: "
        "[^\n]*broken_curl/libcurl\\.so\\.4: [^\n]+\n");

    if (before != nullptr) {
        setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
