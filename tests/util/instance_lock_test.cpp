/*
 * Tests the single-instance parts. InstanceLock allows one holder per folder, resolving symlinks,
 * and frees the folder when the holder ends. InstanceBusName maps each folder to a D-Bus
 * well-known name, and InstanceService with AskInstanceToPresent lets a later start ask the
 * running one to present itself over the session bus. The bus test pumps the default main context
 * through iterateUntil so the service can own its name and answer calls, and it is skipped when no
 * session bus is reachable.
 */
#include "util/instance_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "support/temp_dir.hpp"
#include "util/instance_bus.hpp"

namespace {

using testing_support::TempDir;

TEST(InstanceLockTest, OneHolderPerFolderWhateverItsSpelling) {
    TempDir root;
    const std::string folder = root / "new/.config/orvu";
    // Names the same folder through the symlink made next, so the lock has to compare resolved
    // paths.
    const std::string sameFolder = root / "link/.config/orvu";
    std::filesystem::create_directory_symlink(root / "new", root / "link");
    {
        util::InstanceLock first = util::InstanceLock::Take(folder);
        EXPECT_TRUE(first.Held());
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << "missing parents are made";
        // The temporary lock object ends at once, yet Take still fails because first keeps the
        // lock.
        EXPECT_FALSE(util::InstanceLock::Take(folder).Held());
        EXPECT_FALSE(util::InstanceLock::Take(sameFolder).Held());
        // This folder was never made beforehand; Take creates missing folders, as the check above
        // shows.
        EXPECT_TRUE(util::InstanceLock::Take(root / "other").Held());

        util::InstanceLock moved = std::move(first);
        EXPECT_TRUE(moved.Held());
        EXPECT_FALSE(util::InstanceLock::Take(folder).Held()) << "a move keeps the lock";
    }
    EXPECT_TRUE(util::InstanceLock::Take(folder).Held()) << "the end of the holder frees it";
}

TEST(InstanceLockTest, AFolderThatCannotBeMadeStopsTheProcess) {
    TempDir root;
    // A regular file sitting where a parent folder must go makes the folder creation fail.
    root.Write("file", "in the way");
    EXPECT_EXIT(util::InstanceLock::Take(root / "file/orvu"), ::testing::ExitedWithCode(1),
                "mkdir .*file/orvu");
}

TEST(InstanceBusNameTest, OneValidNamePerFolder) {
    TempDir root;
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
    std::filesystem::create_directory_symlink(root / "a", root / "link");
    const std::string a = util::InstanceBusName(root / "a");
    // The name must be valid and must not be a unique connection name, which starts with a colon,
    // so a service can claim it.
    EXPECT_TRUE(g_dbus_is_name(a.c_str()) && !g_dbus_is_unique_name(a.c_str())) << a;
    EXPECT_NE(a, util::InstanceBusName(root / "b"));
    EXPECT_EQ(a, util::InstanceBusName(root / "link"));
    // The symlink and trailing-slash spellings must give the same name as the plain path.
    EXPECT_EQ(a, util::InstanceBusName(root / "a/"));
}

// Runs the default main context until the condition holds or the time is up.
bool iterateUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The condition is checked once more after the loop, so the caller learns whether it holds
    // even when time ran out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        // A non-blocking iteration followed by a short sleep keeps the loop from waiting without
        // limit for an event.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

TEST(InstanceBusTest, AskReachesTheServiceOfItsFolderOnly) {
    TempDir mine, other;
    std::string failure;
    // With timeout 0 and no service running, this only probes the bus; NoBus means there is no
    // session bus.
    if (util::AskInstanceToPresent(mine.path(), 0, &failure) == util::PresentOutcome::NoBus) {
        GTEST_SKIP() << "no session bus: " << failure;
    }
    std::vector<std::string> presented;
    {
        util::InstanceService service(mine.path(),
                                      [&](const std::string& id) { presented.push_back(id); });
        ASSERT_TRUE(iterateUntil([&] { return service.Owned(); }));

        // Set before the ask so the startup id travels with the request; the service's handler
        // records it.
        setenv("DESKTOP_STARTUP_ID", "launcher-42_TIME1234", 1);
        // Runs on another thread because the answer needs this thread to iterate the main context,
        // where the service handles the call.
        auto asked = std::async(std::launch::async,
                                [&] { return util::AskInstanceToPresent(mine.path(), 5000); });
        ASSERT_TRUE(iterateUntil([&] { return presented.size() == 1; }));
        EXPECT_EQ(asked.get(), util::PresentOutcome::Presented);
        unsetenv("DESKTOP_STARTUP_ID");
        EXPECT_EQ(presented.front(), "launcher-42_TIME1234");

        const auto start = std::chrono::steady_clock::now();
        // No service owns the other folder's name, so the ask keeps retrying, must last at least
        // its 300 ms and must fill failure.
        EXPECT_EQ(util::AskInstanceToPresent(other.path(), 300, &failure),
                  util::PresentOutcome::NoAnswer)
            << "another folder's start is not answered here";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300))
            << "a name without an owner is asked again until the time is up";
        EXPECT_FALSE(failure.empty());
        EXPECT_EQ(presented.size(), 1u);

        // A second service for the same folder must fail to claim the name while the first still
        // holds it.
        util::InstanceService second(mine.path(), [](const std::string&) {});
        iterateUntil([] { return false; },
                     std::chrono::milliseconds(500));  // lets the bus answer the second claim
        EXPECT_FALSE(second.Owned()) << "one owner per folder's name";
        EXPECT_TRUE(service.Owned());
    }
    // Once the service ends, its name is released; pumping the context lets that release happen
    // before the check.
    iterateUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(util::AskInstanceToPresent(mine.path(), 0), util::PresentOutcome::NoAnswer)
        << "the name goes with its service";
}

}  // namespace
