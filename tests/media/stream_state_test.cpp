// Reading a stream's state back from the pipeline's debug lines.
#include "media/stream_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsk {
namespace {

struct Case {
    const char* what;
    const char* url;
    std::vector<std::string> lines;
    StreamState state;
    const char* cause;
};

TEST(StreamStateReader, LinesGiveTheStateAUserIsTold) {
    const Case cases[] = {
        {"nothing yet", "rtsp://cam/x", {}, StreamState::Connecting, ""},
        {"a missing file retries at once with its cause",
         "/no/such.mp4",
         {"OpenStream: cannot open /no/such.mp4: No such file or directory\n"},
         StreamState::Retrying,
         "No such file or directory"},
        {"a refused camera retries",
         "rtsp://127.0.0.1:9/x",
         {"OpenStream: cannot open rtsp://127.0.0.1:9/x: Connection refused\n"},
         StreamState::Retrying,
         "Connection refused"},
        {"an HTTP camera that cannot be opened has failed",
         "http://cam/video.mjpg",
         {"OpenStream: cannot open http://cam/video.mjpg: Server returned 401 Unauthorized (authorization failed)\n"},
         StreamState::Failed,
         "401 Unauthorized"},
        {"a refused address",
         "gopher://127.0.0.1:70/",
         {"OpenStream: gopher://127.0.0.1:70/ is refused: gopher is not a camera protocol\n"},
         StreamState::Retrying,
         "gopher is not a camera protocol"},
        {"a refusal without a reason", "rtsp://0.0.0.0/x", {"OpenStream: rtsp://0.0.0.0/x is refused\n"},
         StreamState::Retrying, "refused"},
        {"opened after failing: the cause goes",
         "rtsp://cam/x",
         {"OpenStream: cannot open rtsp://cam/x: Connection refused\n",
          "OpenStream: opened rtsp://cam/x: video h264 1280x720 at 25/1 fps, audio none, duration -1 ms\n"},
         StreamState::Playing,
         ""},
        {"an RTSP stream that ends reconnects",
         "rtsp://cam/x",
         {"OpenStream: opened rtsp://cam/x: video h264 1280x720 at 25/1 fps, audio none, duration -1 ms\n",
          "ReadPackets: rtsp://cam/x: End of file\n"},
         StreamState::Retrying,
         "the stream ended"},
        {"a file that ends", "clip.mp4",
         {"OpenStream: opened clip.mp4: video h264 64x48 at 25/1 fps, audio aac, duration 1000 ms\n",
          "ReadPackets: clip.mp4: End of file\n"},
         StreamState::Ended, ""},
        {"another control's lines pass by",
         "rtsp://cam/a",
         {"OpenStream: cannot open rtsp://cam/b: Connection refused\n", "OpenStream: rtsp://cam/b is refused\n",
          "ReadPackets: rtsp://cam/ab: End of file\n"},
         StreamState::Connecting,
         ""},
        {"an address holding \": \" is matched whole",
         "rtsp://cam/a: b",
         {"OpenStream: cannot open rtsp://cam/a: b: Connection refused\n"},
         StreamState::Retrying,
         "Connection refused"},
        {"unrelated lines change nothing", "rtsp://cam/x", {"Opening audio with channels 1 sample rate 8000\n"},
         StreamState::Connecting, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamStateReader r;
        r.Start(c.url);
        for (const std::string& line : c.lines) r.Line(line);
        EXPECT_EQ(r.Status().state, c.state) << StreamStateName(r.Status().state);
        EXPECT_EQ(r.Status().cause, c.cause);
    }
}

TEST(StreamStateReader, OpenedGivesThePictureAndRepeatsChangeNothing) {
    StreamStateReader r;
    r.Start("rtsp://cam/x");
    const std::string opened =
        "OpenStream: opened rtsp://cam/x: video hevc 1080x1920 (no decoder) at 30000/1001 fps, audio aac, "
        "duration -1 ms\n";
    EXPECT_TRUE(r.Line(opened));
    EXPECT_EQ(r.Status().codec, "hevc");
    EXPECT_EQ(r.Status().width, 1080);
    EXPECT_EQ(r.Status().height, 1920);
    EXPECT_NEAR(r.Status().fps, 29.97, 0.01);
    EXPECT_EQ(r.Status().durationMs, -1);
    EXPECT_FALSE(r.Line(opened));

    const std::string refused = "OpenStream: cannot open rtsp://cam/x: Connection refused\n";
    EXPECT_TRUE(r.Line(refused));
    EXPECT_FALSE(r.Line(refused));
    EXPECT_TRUE(r.GaveUp());
    EXPECT_EQ(r.Status().state, StreamState::Failed);
    EXPECT_EQ(r.Status().cause, "Connection refused");
    EXPECT_FALSE(r.GaveUp());
    r.Stop();
    EXPECT_EQ(r.Status().state, StreamState::Idle);
}

// A stream may open without telling its size (0x0 in the opened line); the
// video thread's line gives it with the first picture and when it changes.
TEST(StreamStateReader, ThePictureLineGivesTheSize) {
    StreamStateReader r("rtsp://cam/portrait");
    r.Line("OpenStream: opened rtsp://cam/portrait: video h264 0x0 at 0/1 fps, audio none, duration -1 ms\n");
    EXPECT_FALSE(r.Status().picture);
    EXPECT_FALSE(r.Line("PresentFrame: rtsp://cam/other: picture 640x480\n"));
    EXPECT_FALSE(r.Line("PresentFrame: rtsp://cam/portrait: picture 0x0\n"));
    EXPECT_TRUE(r.Line("PresentFrame: rtsp://cam/portrait: picture 1080x1920\n"));
    EXPECT_TRUE(r.Status().picture);
    EXPECT_EQ(r.Status().width, 1080);
    EXPECT_EQ(r.Status().height, 1920);
    EXPECT_EQ(r.Status().state, StreamState::Playing);
    EXPECT_FALSE(r.Line("PresentFrame: rtsp://cam/portrait: picture 1080x1920\n"));
    EXPECT_TRUE(r.Line("PresentFrame: rtsp://cam/portrait: picture 1920x1080\n"));
    EXPECT_EQ(r.Status().width, 1920);
    // A new opening is a new stream: no picture until its own comes.
    EXPECT_TRUE(r.Line("OpenStream: opened rtsp://cam/portrait: video h264 0x0 at 0/1 fps, audio none, "
                       "duration -1 ms\n"));
    EXPECT_FALSE(r.Status().picture);
}

TEST(StreamStateReader, TheTroubleSaysWhichStepFailed) {
    const struct {
        const char* url;
        const char* line;
        StreamTrouble trouble;
    } cases[] = {
        {"rtsp://cam/x", "OpenStream: cannot open rtsp://cam/x: Connection refused", StreamTrouble::Open},
        {"rtsp://cam/x", "OpenStream: cannot read the streams of rtsp://cam/x: Invalid data", StreamTrouble::Open},
        {"gopher://cam/", "OpenStream: gopher://cam/ is refused", StreamTrouble::Refused},
        {"rtsp://cam/x", "ReadPackets: rtsp://cam/x: End of file", StreamTrouble::Read},
        {"http://cam/v", "ReadPackets: http://cam/v: Connection reset by peer", StreamTrouble::Read},
    };
    for (const auto& c : cases) {
        StreamStateReader r(c.url);
        EXPECT_TRUE(r.Line(c.line)) << c.line;
        EXPECT_EQ(r.Status().trouble, c.trouble) << c.line;
        // Giving up keeps the step and the cause.
        r.GaveUp();
        EXPECT_EQ(r.Status().trouble, c.trouble) << c.line;
    }
}

TEST(StreamStateReader, AudioOnlyStreamsHaveNoPicture) {
    StreamStateReader r("rtsp://cam/audio");
    EXPECT_TRUE(r.Line("OpenStream: opened rtsp://cam/audio: video none 0x0 at 0/1 fps, audio pcm_mulaw, "
                       "duration -1 ms"));
    EXPECT_EQ(r.Status().state, StreamState::Playing);
    EXPECT_EQ(r.Status().codec, "");
    EXPECT_EQ(r.Status().width, 0);
}

TEST(HideUrlPassword, OnlyThePasswordIsHidden) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"rtsp://admin:secret@192.168.1.20:554/stream1", "rtsp://admin:***@192.168.1.20:554/stream1"},
        {"http://u:p@cam", "http://u:***@cam"},
        {"rtsp://admin@cam/x", "rtsp://admin@cam/x"},
        {"rtsp://cam/x?user=a@b", "rtsp://cam/x?user=a@b"},
        {"rtsp://u:p:q@w@cam/x", "rtsp://u:***@cam/x"},
        {"/home/me/clip.mp4", "/home/me/clip.mp4"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HideUrlPassword(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamsk
