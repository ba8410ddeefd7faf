#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/fakes/release_fixture.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tevu;

namespace {

// Runs argv in its own process group and waits up to the deadline; -1 on timeout
// (the group is killed).
int run_with_deadline(const std::vector<std::string>& argv, std::chrono::seconds deadline) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -2;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Polls until the file holds `lines` lines or the deadline passes.
std::string wait_for_lines(const fs::path& file, size_t lines, std::chrono::seconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        text = fakes::read_file(file);
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

class Restart : public fakes::ReleaseFixture {
protected:
    fs::path marker = root / "marker";

    void SetUp() override {
        ReleaseFixture::SetUp();
        // The running 0.3.7 is the probe; the release's tevu-desktop is a script that
        // appends "0.3.8" and its arguments to the marker.
        fs::copy_file(TEVU_RESTART_PROBE, app / "tevu-desktop", fs::copy_options::overwrite_existing);
        ::setenv("TEVU_TEST_MARKER", marker.c_str(), 1);
    }
    int run_probe() {
        return run_with_deadline({TEVU_SESSION_RUN, "--x", "--", (app / "tevu-desktop").string(),
                                  server.url("/desktop/latest.json"), key->public_key_b64(), "--flag", "two words"},
                                 std::chrono::seconds(90));
    }
};

TEST_F(Restart, RestartNowStartsTheInstalledVersionWithTheSameArguments) {
    publish("0.3.8");
    ASSERT_EQ(run_probe(), 0);
    auto text = wait_for_lines(marker, 2, std::chrono::seconds(30));
    EXPECT_EQ(text,
              "probe update_status=\"0.3.8\" get_version=\"0.3.7\"\n"
              "0.3.8 " +
                  server.url("/desktop/latest.json") + " " + key->public_key_b64() + " --flag two words\n");
    EXPECT_EQ(fakes::read_file(app / "version"), "0.3.8");
}

TEST_F(Restart, AFolderWithForeignFilesAndNoMarkerIsNeitherUpdatedNorEmptied) {
    // As when the program is run from a shared bin/ or a build tree.
    publish("0.3.8");
    fs::remove(app / "bundle.json");
    fakes::write_file(app / "notes.txt", "the user's own file");
    fakes::write_file(app / "other-tool", "#!/bin/sh\n");
    // The running probe's bytes stand for themselves by their size in a failure report.
    auto listing = [&] {
        auto l = fakes::list_folder(apps, fakes::Modes::keep);
        l["tevu/tevu-desktop"] = std::to_string(fs::file_size(app / "tevu-desktop")) + " bytes";
        return l;
    };
    auto before = listing();
    EXPECT_EQ(run_probe(), 3);
    EXPECT_EQ(fakes::read_file(marker), "probe update_status=null get_version=\"0.3.7\"\n");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(server.hits("/bundle.tar.gz"), 0);
}

TEST_F(Restart, WithoutAnInstallThereIsNothingToRestartInto) {
    server.serve("/desktop/latest.json", 204, "");
    EXPECT_EQ(run_probe(), 3);
    EXPECT_EQ(fakes::read_file(marker), "probe update_status=null get_version=\"0.3.7\"\n");
}

}  // namespace
