/*
 * Sends the update commands through a real router with a recording shell in place of the desktop,
 * and checks what the page would get back. The fixture installs the shared state before
 * registering the commands; a test can then change that state and see the next call answer
 * differently.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "config/config.hpp"
#include "lib/lifecycle.hpp"
#include "lib/router.hpp"
#include "shell/double/recording_shell.hpp"
#include "updater/commands.hpp"

using namespace tevu;
using nlohmann::json;

namespace {

class UpdateCommands : public ::testing::Test {
protected:
    shell::RecordingShell app;
    app::Router router;

    void SetUp() override {
        app::manage_shell_state(app.state());
        updater::register_update_commands(router);
    }
    // Dispatches a call as the bridge does; the answer, if one came.
    std::optional<Result<json>> call(const std::string& command, json args = json::object()) {
        std::optional<Result<json>> answer;
        shell::PageCall c{"dropdown", command, std::move(args), false,
                          [&answer](Result<json> r) { answer = std::move(r); }};
        EXPECT_TRUE(router.dispatch(app, std::move(c))) << command;
        return answer;
    }
};

TEST_F(UpdateCommands, GetVersionAnswersTheConfiguredVersion) {
    auto answer = call("get_version");
    ASSERT_TRUE(answer && *answer);
    // The literal has to be changed with each new version; the line after it ties the answer to
    // kVersion.
    EXPECT_EQ(**answer, json("0.3.7"));
    EXPECT_EQ(**answer, json(std::string(kVersion)));
}

TEST_F(UpdateCommands, UpdateStatusIsNullUntilAnUpdateIsInstalled) {
    auto before = call("update_status");
    ASSERT_TRUE(before && *before);
    EXPECT_EQ(**before, json(nullptr));

    // A reference to the state the command reads, not a copy, so setting the version here is
    // visible to the next call.
    auto& ready = app.state().get<app::UpdateReady>();
    {
        // The inner block releases the mutex before the command is called, so that the command can
        // take it.
        std::lock_guard lock(ready.mutex);
        ready.version = "0.3.8";
    }
    auto after = call("update_status");
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, json("0.3.8"));
    EXPECT_EQ(**call("get_version"), json("0.3.7")) << "the running version stays until the restart";
}

TEST_F(UpdateCommands, RestartNowAsksTheShellAndNeverAnswers) {
    // Does not use call(), which expects dispatch to return normally.
    std::optional<Result<json>> answer;
    shell::PageCall c{"dropdown", "restart_now", json::object(), false,
                      [&answer](Result<json> r) { answer = std::move(r); }};
    // The recording shell's restart throws where the real one replaces the process.
    EXPECT_THROW(router.dispatch(app, std::move(c)), std::logic_error);
    // The exception passes out through dispatch without being turned into an error reply.
    EXPECT_FALSE(answer);
}

TEST_F(UpdateCommands, AllThreeAreRegistered) {
    // Only asks whether the names are known. Dispatching them all would make restart_now throw.
    for (const char* name : {"get_version", "update_status", "restart_now"}) EXPECT_TRUE(router.handles(name)) << name;
}

}  // namespace
