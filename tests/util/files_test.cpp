/*
 * Exercises the file and process helpers: RunCommand with its output and failure status, and
 * ReadFile on missing, empty and binary files. It also covers CopyFile with its byte-count report
 * and fatal exit, and JoinPath's lexical cleanup. TempDir gives each test a private folder, and
 * its Write returns the path of the file it creates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace {

using testing_support::ReadAll;
using testing_support::TempDir;

TEST(RunCommandTest, ReturnsOutputOrExitStatus) {
    util::TextResult hi = util::RunCommand("echo hi");
    EXPECT_EQ(hi.text, "hi\n");
    EXPECT_FALSE(hi.error);

    ::testing::internal::CaptureStderr();
    // The command prints to stdout before exiting with 3; the expected empty text shows that
    // partial output is dropped on failure.
    util::TextResult failed = util::RunCommand("echo partial; echo secret >&2; exit 3");
    std::string diagnostic = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.text, "");
    EXPECT_EQ(failed.error, "exit status 3");
    // Only the status message reaches stderr; the word the command itself wrote to stderr must
    // not.
    EXPECT_EQ(diagnostic, "exit status 3") << "the command's own stderr is not shown";
}

TEST(RunCommandTest, ArgumentsAreOneShellCommandLine) {
    // The whole string goes to a shell, so the quotes keep 'b c' together as one argument.
    EXPECT_EQ(util::RunCommand("printf '%s|' a 'b c'").text, "a|b c|");
}

TEST(ReadFileTest, MissingEmptyAndBinaryFiles) {
    TempDir dir;
    EXPECT_TRUE(util::ReadFile(dir / "missing").error);
    util::TextResult empty = util::ReadFile(dir.Write("empty", ""));
    EXPECT_EQ(empty.text, "");
    EXPECT_FALSE(empty.error);
    // Holds an embedded zero byte and a non-UTF-8 byte, so the length is given explicitly; the
    // read must neither stop at the zero nor repair the bad byte.
    std::string bytes("a\0b\xff", 4);
    EXPECT_EQ(util::ReadFile(dir.Write("bin", bytes)).text, bytes);
}

TEST(CopyFileTest, CopiesAndReportsTheByteCount) {
    TempDir dir;
    std::string source = dir.Write("src", "0123456789");
    ::testing::internal::CaptureStdout();
    util::CopyFile(source, dir / "dst");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Bytes Written: 10\n");
    EXPECT_EQ(ReadAll(dir / "dst"), "0123456789");
}

TEST(CopyFileTest, MissingSourceStopsTheProcess) {
    TempDir dir;
    // EXPECT_EXIT runs the call in a child process, and its stderr must contain the missing file's
    // name.
    EXPECT_EXIT(util::CopyFile(dir / "missing", dir / "dst"), ::testing::ExitedWithCode(1),
                "missing");
}

struct PathCase {
    const char* a;
    const char* b;
    const char* joined;
};

class JoinPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(JoinPathTest, JoinsAndCleansLexically) {
    EXPECT_EQ(util::JoinPath(GetParam().a, GetParam().b), GetParam().joined);
}

// "." and ".." are resolved without touching the disk, and repeated slashes collapse. A leading
// slash on the second part does not discard the first, ".." above "/" stays at "/", leading ".."
// remain on relative paths, and an empty part adds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         ::testing::Values(PathCase{"/a/b", "c.png", "/a/b/c.png"},
                                           PathCase{"/a/b/", "/c.png", "/a/b/c.png"},
                                           PathCase{"/a/./b", "../c.png", "/a/c.png"},
                                           PathCase{"a", "../../c", "../c"},
                                           PathCase{"/", "../x", "/x"},
                                           PathCase{"", ".config", ".config"},
                                           PathCase{"/a//b", "", "/a/b"}));

}  // namespace
