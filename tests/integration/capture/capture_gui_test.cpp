// The production application as a user meets it, in the real engine under openbox, signed
// in at the loopback fake: a dictation whose transcription fails is kept in the offline
// queue on disk until a transcript comes back, then filed once.
#include "tests/integration/capture/capture_fixture.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;
using tevu::fakes::Reply;

namespace {

class Capture : public CaptureApp {
protected:
    Capture() : CaptureApp("--keyring --x") {}
};

}  // namespace

// The service answers the transcription with a server error, then with a redirect that a
// POST does not follow, then with the words: the recording waits on disk through both
// failures and the words are filed once.
TEST_F(Capture, ADictationSurvivesAServerErrorAndARedirectAndIsFiledOnce) {
    backend.queue("POST", "/api/transcribe", Reply::json(500, {{"error", "transcriber down"}}));
    Reply moved = Reply::text(307, "", "text/html");
    moved.headers = {{"Location", backend.url() + "/elsewhere"}};
    backend.queue("POST", "/api/transcribe", moved);
    backend.queue(
        "POST", "/api/transcribe",
        Reply::json(200, {{"transcript", " water the ferns "}, {"audio_path", "u/rec.webm"}, {"capture_id", "cap-v"}}));

    ASSERT_NO_FATAL_FAILURE(signed_in_before());
    start();
    ASSERT_TRUE(backend.wait_until([&] { return !backend.received("GET", "/rest/v1/profiles").empty(); }, 30s))
        << "the palette never read its context";
    ASSERT_TRUE(summon()) << "the palette did not come up with the keyboard";
    ASSERT_TRUE(wait_until([&] { return showing({{"state", "idle"}, {"signedIn", true}}); }, 10s));

    // Talk, then Enter when done.
    key("ctrl+space");
    ASSERT_TRUE(wait_until(
        [&] {
            return showing({{"state", "listening"}, {"heard", true}});
        },
        20s))
        << "the palette never recorded: " << (shown() ? shown()->dump() : "nothing shown");
    key("Return");
    ASSERT_TRUE(wait_until(
        [&] {
            return showing({{"state", "idle"}, {"notice", "queued"}});
        },
        20s))
        << "no queued notice: " << (shown() ? shown()->dump() : "nothing shown");
    auto uploads = [&] { return backend.received("POST", "/api/transcribe"); };
    ASSERT_EQ(uploads().size(), 1u);
    ASSERT_EQ(uploads()[0].parts.size(), 1u);
    const std::string recording = uploads()[0].parts[0].content;
    ASSERT_GT(recording.size(), 100u);

    json queued = pending();
    ASSERT_EQ(queued.size(), 1u) << queued.dump();
    const std::string id = queued[0].value("id", "");
    EXPECT_EQ(queued[0].value("kind", ""), "voice");
    EXPECT_EQ(queued[0].value("hasAudio", false), true);
    EXPECT_EQ(read_file((queue_dir() / (id + ".audio")).string()), recording);

    // The replay at the next summon meets the redirect: the recording stays.
    ASSERT_TRUE(dismiss());
    ASSERT_TRUE(summon());
    ASSERT_TRUE(wait_until([&] { return uploads().size() == 2 && showing({{"flushing", false}}); }, 20s));
    EXPECT_EQ(uploads()[1].parts.at(0).content, recording);
    EXPECT_EQ(pending(), queued);
    EXPECT_EQ(read_file((queue_dir() / (id + ".audio")).string()), recording);
    EXPECT_TRUE(backend.received("POST", "/api/capture").empty());

    // And at the one after, the words come back and are filed.
    ASSERT_TRUE(dismiss());
    ASSERT_TRUE(summon());
    ASSERT_TRUE(backend.wait_until([&] { return !backend.received("POST", "/api/capture").empty(); }, 20s))
        << "the words were never filed";
    ASSERT_TRUE(wait_until([&] { return pending().empty() && audio_files().empty(); }, 10s))
        << "the queue kept " << pending().dump();
    EXPECT_EQ(uploads().size(), 3u);
    EXPECT_EQ(uploads()[2].parts.at(0).content, recording);
    auto filed = backend.received("POST", "/api/capture");
    ASSERT_EQ(filed.size(), 1u);
    json capture = json::parse(filed[0].body);
    EXPECT_EQ(capture["transcript"], "water the ferns");
    EXPECT_EQ(capture["client_key"], id);
    EXPECT_EQ(capture["kind"], "voice");
    EXPECT_EQ(capture["audio_url"], "u/rec.webm");
    EXPECT_EQ(capture["capture_id"], "cap-v");
    EXPECT_EQ(queue_list("parked.json"), json::array());
}
