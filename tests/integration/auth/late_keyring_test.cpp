// A session bus of the test's own whose Secret Service comes up late through D-Bus
// activation: as org.freedesktop.secrets itself, or behind KDE's wallet, which can only be
// activated under its own name and offers the Secret Service once it runs. The store
// stands in for both: gnome-keyring, started a few seconds after it was asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/keychain.hpp"
#include "tests/integration/shell/x_session.hpp"

namespace fs = std::filesystem;
using namespace tevu;
using namespace tevu::xtest;

namespace {

struct Late {
    const char* name;
    const char* activatable;  // the name the bus can start
    int seconds;              // until the Secret Service answers
};

void PrintTo(const Late& late, std::ostream* os) { *os << late.activatable; }

class LateKeyring : public ::testing::TestWithParam<Late> {
protected:
    fs::path dir;
    std::optional<Child> bus;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("tevu-late-keyring-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "services");
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir="
            << dir.string() << "</listen><servicedir>" << (dir / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        fs::path store = dir / "late-store";
        std::ofstream(store)
            << "#!/bin/sh\nsleep " << GetParam().seconds
            << "\nprintf test | exec gnome-keyring-daemon --unlock --foreground --components=secrets\n";
        fs::permissions(store, fs::perms::owner_all);
        std::ofstream(dir / "services" / (std::string(GetParam().activatable) + ".service"))
            << "[D-BUS Service]\nName=" << GetParam().activatable << "\nExec=" << store.string() << "\n";

        std::string out = (dir / "bus.txt").string();
        bus.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address",
                                             "--config-file=" + (dir / "bus.conf").string()},
                    std::vector<std::string>{}, out);
        ASSERT_TRUE(bus->started());
        std::string address;
        ASSERT_TRUE(wait_until(
            [&] {
                std::string text = read_file(out);
                size_t end = text.find('\n');
                if (end == std::string::npos) return false;
                address = text.substr(0, end);
                return true;
            },
            10s));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    void TearDown() override {
        bus.reset();
        if (HasFailure()) std::cerr << "bus:\n" << read_file((dir / "bus.txt").string()) << "\n";
        fs::remove_all(dir);
    }
};

TEST_P(LateKeyring, TheSessionIsStoredOnceTheSecretServiceAnswers) {
    EXPECT_TRUE(auth::keychain_save("late-token"));
    EXPECT_EQ(auth::keychain_load(), "late-token");
}

INSTANTIATE_TEST_SUITE_P(Activated, LateKeyring,
                         ::testing::Values(Late{"SecretService", "org.freedesktop.secrets", 3},
                                           Late{"Wallet", "org.kde.kwalletd5", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
