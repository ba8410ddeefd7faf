// The data folder holds typed and spoken words: nobody but the user may read it,
// whatever the umask, and whatever earlier versions left there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "eventkit/state.hpp"
#include "platform/diag_log.hpp"
#include "platform/folders.hpp"
#include "queue/queue.hpp"
#include "tests/support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using tevu::test::spit;
using tevu::test::TempHome;

namespace {

// The umask belongs to the whole process, so the destructor puts it back even when a failed ASSERT
// leaves the test early.
struct UmaskGuard {
    explicit UmaskGuard(mode_t mask) : old(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old); }
    mode_t old;
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat reports on a link itself, not on its target.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // Drops the file type bits and keeps the permissions together with setuid, setgid and sticky.
    return st.st_mode & 07777;
}

// Every folder and file below and including `root`, with its permission bits.
std::map<std::string, mode_t> modes_below(const fs::path& root) {
    // The root is added by hand under ".", because the iterator yields only what lies below it.
    std::map<std::string, mode_t> out{{".", mode_of(root)}};
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[e.path().lexically_relative(root).string()] = mode_of(e.path());
    return out;
}

}  // namespace

TEST(PrivateFiles, EveryFolderAndFileTheAppWritesIsTheUsersAloneWhateverTheUmask) {
    // A mask of 0 removes nothing, so loose creation modes would show. 0277 takes away the owner's
    // write bit as well: a plain 0600 would end as 0400 and 0700 as 0500, so asking for the right
    // mode at creation is not enough.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        TempHome home;
        {
            // Limited to this block, so the normal umask is back before the results are read.
            UmaskGuard guard(mask);
            log_diag("a line");
            log_eventkit_failure("sync", "a failure");
            eventkit::record_synced_now();
            eventkit::record_sync_failure("sync", "boom");
            eventkit::store_pending_acks("a@example.com", {{"applied", {1}}});
            ASSERT_TRUE(queue::put({{"id", "one"}, {"transcript", "words"}}));
            ASSERT_TRUE(queue::put({{"id", "two"}, {"transcript", "more words"}}));
            ASSERT_TRUE(queue::park("two"));
            ASSERT_TRUE(queue::save_audio("rec", "dm9pY2U="));
        }
        const auto modes = modes_below(home.data());
        // The count catches a write that silently made no file, which the loop below could not
        // notice.
        EXPECT_EQ(modes.size(), 9u);  // ., panic.log, the 3 state files, queue/ and its 3 files
        for (const auto& [name, mode] : modes) {
            const bool folder = fs::is_directory(fs::symlink_status(home.data() / name));
            EXPECT_EQ(mode, folder ? 0700u : 0600u) << name;
        }
    }
}

TEST(PrivateFiles, WhatEarlierVersionsLeftIsMadePrivate) {
    TempHome home;
    tevu::test::TempDir elsewhere;
    const fs::path data = home.data();
    fs::create_directories(data / "queue" / "deeper");
    for (const char* name : {"panic.log", "eventkit-last-error", "queue/pending.json", "queue/one.audio",
                             "queue/pending.json.damaged-1", "queue/deeper/x"})
        spit(data / name, "words");
    const fs::path outside = elsewhere.path() / "not-ours";
    spit(outside, "someone's");
    fs::create_symlink(outside, data / "queue" / "link");
    ASSERT_EQ(::mkfifo((data / "queue" / "fifo").c_str(), 0644), 0);
    // Loosens everything first, so the later modes can only come from the call under test. The
    // link is left out because fs::permissions would follow it to the outside file.
    for (const auto& [name, mode] : modes_below(data))
        if (name != "queue/link") fs::permissions(data / name, fs::perms(fs::is_directory(data / name) ? 0755 : 0644));
    // Set explicitly, since the mode at creation depends on the umask of the run.
    fs::permissions(outside, fs::perms(0644));

    platform::tighten_data_folder();

    for (const auto& [name, mode] : modes_below(data)) {
        // A link's own mode says nothing about its target, and the fifo has its own expectation
        // below.
        if (name == "queue/link" || name == "queue/fifo") continue;
        EXPECT_EQ(mode, fs::is_directory(data / name) ? 0700u : 0600u) << name;
    }
    EXPECT_EQ(mode_of(data / "queue" / "fifo"), 0644u) << "only folders and files are touched";
    EXPECT_EQ(mode_of(outside), 0644u) << "a link is not followed out of the folder";
}

// Two cases: no variable to name a data folder, then a home where that folder does not exist yet.
TEST(PrivateFiles, NoDataFolderNoWork) {
    tevu::test::EnvGuard home("HOME", nullptr), xdg("XDG_DATA_HOME", nullptr);
    platform::tighten_data_folder();
    TempHome fresh;
    platform::tighten_data_folder();
    EXPECT_FALSE(fs::exists(fresh.data())) << "nothing is made where nothing was";
}
