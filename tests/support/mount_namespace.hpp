#pragma once
// A full disk for tests: a small tmpfs, mounted in a private mount namespace so that no
// privilege beyond the test's own is needed. The test runs itself again under unshare(1);
// the run inside mounts, does the work and unmounts.

#include <string>

namespace testing_support {

// True in the copy of the test that runs inside the namespace.
bool InsidePrivateMountNamespace();

// Outside: runs this one test (`suite.name`) again inside a private mount namespace and
// reports its outcome as a gtest result (passes, fails with the inner output, or skips when no
// namespace or tmpfs can be made here). Call it as the whole of the outer test.
void RunTestInPrivateMountNamespace(const std::string& testName);

// Inside: a tmpfs of `size` (e.g. "64k") on a fresh folder, unmounted and removed with the
// object. Ends the process with the "cannot mount" status when the mount is refused.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::string& size);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes into `path` until the file system says it is full; returns whether it got ENOSPC.
bool FillUp(const std::string& path);

}  // namespace testing_support
