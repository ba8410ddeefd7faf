// Dictation in the real engine: the product's palette in WebKitGTK under Xvfb, recording
// from WebKit's mock microphone. The recording handed to `transcribe` must be Opus in WebM
// at the dictation bit rate, decodable by an independent decoder (ffmpeg), and as long as
// what was heard.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/integration/shell/x_session.hpp"
#include "tests/support/test_record.hpp"

namespace fs = std::filesystem;
using namespace tevu::xtest;
using nlohmann::json;
using tevu::test::records_with;

namespace {

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(len);
    return out;
}

class Dictation : public ::testing::Test {
protected:
    fs::path dir;
    std::string record_path, output_path;

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/session-run --x";
        ASSERT_EQ(sodium_init() < 0, false);
        dir = fs::temp_directory_path() / ("tevu-dictation-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        record_path = (dir / "record.jsonl").string();
        output_path = (dir / "output.txt").string();
    }

    void TearDown() override {
        if (HasFailure()) std::cerr << "application output:\n" << read_file(output_path) << "\n";
        fs::remove_all(dir);
    }
};

TEST_F(Dictation, PaletteRecordsOpusInWebmAtTheDictationRate) {
    std::vector<std::string> env{"TEVU_TEST_RECORD=" + record_path, "NO_AT_BRIDGE=1", "TEVU_API_URL=http://127.0.0.1:9",
                                 "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9"};
    Child app({TEVU_DICTATION_APP}, env, output_path);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until([&] { return !records_with(record_path, "transcribe").empty(); }, 90s))
        << "nothing was handed to transcribe; driver said: " << json(records_with(record_path, "drive")).dump();
    auto drives = records_with(record_path, "drive");
    ASSERT_EQ(drives.size(), 1u);
    const json& drive = drives[0];
    const json sent = records_with(record_path, "transcribe")[0];

    EXPECT_EQ(drive["opus"], true);
    EXPECT_EQ(drive["pickMime"], "audio/webm;codecs=opus");
    EXPECT_EQ(sent["mime"], "audio/webm;codecs=opus");
    EXPECT_EQ(sent["filename"], "recording.webm");
    EXPECT_EQ(sent["purpose"], nullptr);
    EXPECT_EQ(drive["heard"]["bitrate"], 32000);
    EXPECT_EQ(drive["heard"]["rate"], 48000);

    std::string bytes = base64_decode(sent["audioB64"].get<std::string>());
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x1a\x45\xdf\xa3", 4)) << "not an EBML file";
    fs::path file = dir / "recording.webm";
    std::ofstream(file, std::ios::binary) << bytes;

    auto probe = json::parse(
        run("ffprobe -v error -show_entries format=format_name:stream=codec_name,channels,sample_rate -of json " +
            file.string()),
        nullptr, false);
    ASSERT_TRUE(probe.is_object()) << "ffprobe could not read it";
    ASSERT_EQ(probe["streams"].size(), 1u) << probe.dump();
    EXPECT_EQ(probe["streams"][0]["codec_name"], "opus");
    EXPECT_EQ(probe["streams"][0]["channels"], 1);
    EXPECT_NE(probe["format"]["format_name"].get<std::string>().find("webm"), std::string::npos) << probe.dump();

    // Decoded in full at 48 kHz mono, 16-bit: any decoder complaint is a fault.
    fs::path pcm = dir / "decoded.raw", errors = dir / "decode-errors.txt";
    run("ffmpeg -nostdin -v error -i " + file.string() + " -f s16le -ac 1 -ar 48000 -y " + pcm.string() + " 2>" +
        errors.string());
    EXPECT_EQ(read_file(errors.string()), "");
    double decoded = static_cast<double>(fs::file_size(pcm)) / 2 / 48000;
    double fed = drive["heard"]["frames"].get<double>() / drive["heard"]["rate"].get<double>();
    double wall = drive["wallSeconds"].get<double>();
    // No lost tail: the file lasts as long as all the encoder was fed, and the encoder was
    // fed all the microphone gave from the page's first samples to the stop. It may hold
    // more than that wall time: the first samples come in a batch, which a busy page sees
    // late.
    EXPECT_NEAR(decoded, fed, 0.05) << "wall " << wall;
    EXPECT_GE(decoded, fed) << "the end of what was fed is missing";
    EXPECT_GT(decoded, wall - 0.2) << "fed " << fed;
    EXPECT_GT(wall, 2.9);

    double bits_per_second = static_cast<double>(bytes.size()) * 8 / decoded;
    EXPECT_LE(bits_per_second, 48000);
    EXPECT_GT(bits_per_second, 16000);
    std::cout << "dictation: " << bytes.size() << " bytes for " << decoded << " s, " << bits_per_second / 1000
              << " kbit/s\n";
}

// A first dictation begun as soon as the palette is shown, before the engine has answered
// whether it encodes Opus: still Opus, and whole from the first samples the tap gave.
TEST_F(Dictation, FirstDictationRightAfterLoadIsOpusFromTheTapsFirstSample) {
    Child app({TEVU_DICTATION_APP},
              {"TEVU_TEST_RECORD=" + record_path, "TEVU_TEST_DRIVE=at-load", "NO_AT_BRIDGE=1",
               "TEVU_API_URL=http://127.0.0.1:9", "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9"},
              output_path);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(wait_until(
        [&] { return !records_with(record_path, "drive").empty() && !records_with(record_path, "transcribe").empty(); },
        90s))
        << json(records_with(record_path, "drive")).dump();
    const json drive = records_with(record_path, "drive")[0];
    auto sent = records_with(record_path, "transcribe");
    ASSERT_EQ(sent.size(), 1u) << drive.dump();

    EXPECT_EQ(drive["recorded"], "audio/webm;codecs=opus");
    EXPECT_EQ(sent[0]["mime"], "audio/webm;codecs=opus");
    EXPECT_EQ(sent[0]["filename"], "recording.webm");
    const json& heard = drive["heard"];
    ASSERT_GT(heard["tapFrames"].get<double>(), 0) << drive.dump();
    EXPECT_EQ(heard["frames"], heard["tapFrames"]) << "samples the tap gave never reached the encoder";

    fs::path file = dir / "recording.webm", pcm = dir / "decoded.raw", errors = dir / "decode-errors.txt";
    std::ofstream(file, std::ios::binary) << base64_decode(sent[0]["audioB64"].get<std::string>());
    run("ffmpeg -nostdin -v error -i " + file.string() + " -f s16le -ac 1 -ar 48000 -y " + pcm.string() + " 2>" +
        errors.string());
    EXPECT_EQ(read_file(errors.string()), "");
    double decoded = static_cast<double>(fs::file_size(pcm)) / 2 / 48000;
    EXPECT_NEAR(decoded, heard["tapFrames"].get<double>() / heard["rate"].get<double>(), 0.05) << drive.dump();
    std::cout << "first dictation: recorder start to first tap sample "
              << heard["tapFirstAt"].get<double>() - heard["startAt"].get<double>() << " ms, to first encoded sample "
              << heard["firstAt"].get<double>() - heard["startAt"].get<double>() << " ms\n";
}

}  // namespace
