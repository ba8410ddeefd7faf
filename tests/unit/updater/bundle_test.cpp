#include <gtest/gtest.h>

#include <string>

#include "platform/folders.hpp"
#include "tests/support/temp_home.hpp"
#include "updater/updater.hpp"

using namespace tevu;

namespace {

// This test program runs from the build tree, which carries no bundle marker: the
// build tree must never be taken for an install.
TEST(ConfiguredUpdater, FromAFolderThatIsNoBundleItIsRefusedWithOneLogLinePerRun) {
    test::TempHome home;
    auto fetcher = updater::http_fetcher();
    ASSERT_TRUE(fetcher) << fetcher.error();
    auto first = updater::configured_updater(*fetcher);
    auto second = updater::configured_updater(*fetcher);
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    auto folder = platform::resources_dir();
    ASSERT_TRUE(folder);
    std::string why = folder->string() + " is not an installed bundle of com.tevu.desktop: no bundle.json";
    EXPECT_EQ(first.error(), why);
    auto log = test::slurp(home.file("panic.log"));
    ASSERT_TRUE(log);
    auto bracket = log->find("] ");
    ASSERT_NE(bracket, std::string::npos);
    EXPECT_EQ(log->substr(bracket + 2), "updates off: " + why + "\n") << "one line, whatever the number of passes";
}

}  // namespace
