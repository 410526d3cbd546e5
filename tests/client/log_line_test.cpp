// How debug lines become log events: source and level from the text, and
// the password of the played address kept out of them.
#include <gtest/gtest.h>
#include <tamsk/tamsk.h>

#include "client/log_line.h"

using tamsk::client::ClassifyLogLine;
using tamsk::client::ReplaceAll;

TEST(ClientLogLine, SourceAndLevelFromTheText) {
    struct Case {
        const char* line;
        const char* text;
        const char* source;
        int level;
    } cases[] = {
        {"OpenStream: cannot open /x.mp4: No such file or directory\n", "OpenStream: cannot open /x.mp4: No such file or directory",
         "OpenStream", TAMSK_LOG_ERROR},
        {"OpenStream: rtsp://cam/x is refused\n", "OpenStream: rtsp://cam/x is refused", "OpenStream", TAMSK_LOG_ERROR},
        {"OpenStream: opened a.mp4: video h264 320x240 at 25/1 fps, audio none, duration 4000 ms\n", nullptr,
         "OpenStream", TAMSK_LOG_INFO},
        {"OpenStream: option rtsp_transport was not used\n", nullptr, "OpenStream", TAMSK_LOG_WARNING},
        {"ReadPackets: a.mp4: End of file\n", nullptr, "ReadPackets", TAMSK_LOG_WARNING},
        {"jpeg: wrote /tmp/a.jpg\n", nullptr, "jpeg", TAMSK_LOG_INFO},
        {"jpeg: cannot create /tmp/x/a.jpg: Permission denied\n", nullptr, "jpeg", TAMSK_LOG_ERROR},
        {"Failed to open waveout", "Failed to open waveout", "control", TAMSK_LOG_ERROR},
        {"clip set 0 0 10 10\r\n", "clip set 0 0 10 10", "control", TAMSK_LOG_DEBUG},
        {"ffmpeg: [h264 @ 0x1] no frame!\n", nullptr, "ffmpeg", TAMSK_LOG_DEBUG},
        {"12,34\n", "12,34", "control", TAMSK_LOG_DEBUG},
        {"a sentence with words: then more\n", nullptr, "control", TAMSK_LOG_DEBUG},
        {"", "", "control", TAMSK_LOG_DEBUG},
    };
    for (const Case& c : cases) {
        auto l = ClassifyLogLine(c.line);
        if (c.text) {
            EXPECT_EQ(l.text, c.text);
        }
        EXPECT_EQ(l.text.find('\n'), std::string::npos) << c.line;
        EXPECT_EQ(l.source, c.source) << c.line;
        EXPECT_EQ(l.level, c.level) << c.line;
    }
}

TEST(ClientLogLine, ThePlayedAddressIsShownWithoutItsPassword) {
    const std::string url = "rtsp://admin:s3cret@cam/x", hidden = "rtsp://admin:***@cam/x";
    EXPECT_EQ(ReplaceAll("OpenStream: " + url + " is refused; again " + url, url, hidden),
              "OpenStream: " + hidden + " is refused; again " + hidden);
    EXPECT_EQ(ReplaceAll("no address here", url, hidden), "no address here");
    EXPECT_EQ(ReplaceAll("a.mp4: End of file", "", ""), "a.mp4: End of file");
    EXPECT_EQ(ReplaceAll("a a a", "a", "a"), "a a a");
}
