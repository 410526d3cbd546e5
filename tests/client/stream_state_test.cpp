// The playback state a host is told, for real sources on this machine: a
// clip that plays, a file that is missing, a camera that refuses the
// connection and one that refuses the password; the log lines beside it.
#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/client/client_fixture.h"

using namespace tamsk_test;
using namespace std::chrono_literals;

namespace {

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// An HTTP camera on 127.0.0.1 that answers every request with 401.
class UnauthorizedCamera {
public:
    UnauthorizedCamera() : port_(FreePort()) {
        pid_ = fork();
        if (pid_ == 0) {
            std::string port = std::to_string(port_);
            execl("/usr/bin/python3", "python3", "-c",
                  "import http.server,sys\n"
                  "class H(http.server.BaseHTTPRequestHandler):\n"
                  "  def do_GET(self):\n"
                  "    self.send_response(401); self.send_header('WWW-Authenticate','Basic realm=\"cam\"');\n"
                  "    self.send_header('Content-Length','0'); self.end_headers()\n"
                  "  def log_message(self,*a): pass\n"
                  "http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H).serve_forever()\n",
                  port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int k = 0; k < 100; ++k) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (up) return;
            usleep(50000);
        }
    }
    ~UnauthorizedCamera() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    int port_;
    pid_t pid_ = -1;
};

bool Play(tamsk_handle* h, const std::string& url) {
    tamsk_value u = tamsk_str(url.c_str());
    tamsk_value r;
    return tamsk_call(h, "Play", &u, 1, &r) == 0 && r.type == TAMSK_TYPE_INT && r.i == 0;
}

bool IsState(const Event& e, int state) { return e.kind == TAMSK_EVENT_STATE && e.number == state; }

TEST(ClientStreamState, AClipPlaysAndItsPictureReachesTheRenderPath) {
    std::string clip = ColourClip();
    ASSERT_FALSE(clip.empty());
    Handle h;
    std::vector<uint8_t> px(160 * 120 * 4);
    ASSERT_EQ(tamsk_render_sw(h, 160, 120, 160 * 4, TAMSK_FORMAT_RGBA, px.data()), 0);
    ASSERT_TRUE(Play(h, clip));
    Event e;
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_STATE; }, 5s, &e));
    EXPECT_EQ(e.Arg(0), "opening");
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return IsState(e, TAMSK_STATE_PLAYING); }, 10s, &e));
    EXPECT_EQ(e.Arg(0), "playing");
    EXPECT_EQ(e.Arg(1), "h264");
    EXPECT_EQ(e.Arg(2), "320x240");
    EXPECT_EQ(e.width, 320);
    EXPECT_EQ(e.height, 240);
    EXPECT_DOUBLE_EQ(e.rate, 25);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_FRAME; }, 10s));
    // A few pictures later the frame buffer has the rendered size.
    for (int k = 0; k < 5; ++k) h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_FRAME; }, 2s);
    ASSERT_EQ(tamsk_render_sw(h, 160, 120, 160 * 4, TAMSK_FORMAT_RGBA, px.data()), 0);
    const uint8_t* c = &px[(60 * 160 + 80) * 4];
    EXPECT_NEAR(c[0], 0x20, 12);
    EXPECT_NEAR(c[1], 0x50, 12);
    EXPECT_NEAR(c[2], 0xd0, 12);
    EXPECT_EQ(c[3], 255);
    // The file ends and starts again.
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return IsState(e, TAMSK_STATE_ENDED); }, 15s, &e));
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_MESSAGE; }, 5s, &e));
    EXPECT_EQ(e.Arg(0), "stopped");
    tamsk_value zero = tamsk_int(0);
    ASSERT_EQ(tamsk_call(h, "Stop", &zero, 1, nullptr), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return IsState(e, TAMSK_STATE_IDLE); }, 5s));
}

// The playing picture in both byte orders, at sizes whose rows end in a
// tail the converter does on its own and with strides wider than the row:
// every pixel has the clip's colour, the padding stays the host's. (The
// picture's sides are whole multiples of 8; so are these sizes.)
TEST(ClientStreamState, ThePictureInBothFormatsAtOddSizesAndWideStrides) {
    std::string clip = ColourClip();
    ASSERT_FALSE(clip.empty());
    Handle h;
    ASSERT_TRUE(Play(h, clip));
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return IsState(e, TAMSK_STATE_PLAYING); }, 10s));
    struct Case {
        int w, h, pad, format;
    } cases[] = {{168, 120, 12, TAMSK_FORMAT_BGRA}, {104, 40, 0, TAMSK_FORMAT_RGBA}, {104, 40, 7, TAMSK_FORMAT_BGRA}};
    for (const Case& c : cases) {
        const int stride = c.w * 4 + c.pad;
        std::vector<uint8_t> px(static_cast<size_t>(stride) * c.h, 0x11);
        // A new size reaches the frame buffer with the pictures after it.
        ASSERT_EQ(tamsk_render_sw(h, c.w, c.h, stride, c.format, px.data()), 0);
        for (int k = 0; k < 4; ++k) h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_FRAME; }, 2s);
        ASSERT_EQ(tamsk_render_sw(h, c.w, c.h, stride, c.format, px.data()), 0);
        const int red = c.format == TAMSK_FORMAT_RGBA ? 0 : 2, blue = 2 - red;
        for (int y = 0; y < c.h; ++y) {
            const uint8_t* row = &px[static_cast<size_t>(y) * stride];
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = row + x * 4;
                ASSERT_NEAR(p[red], 0x20, 12) << c.w << "x" << c.h << " at " << x << "," << y;
                ASSERT_NEAR(p[1], 0x50, 12) << c.w << "x" << c.h << " at " << x << "," << y;
                ASSERT_NEAR(p[blue], 0xd0, 12) << c.w << "x" << c.h << " at " << x << "," << y;
                ASSERT_EQ(p[3], 255);
            }
            for (int k = c.w * 4; k < stride; ++k) ASSERT_EQ(row[k], 0x11) << "padding written at row " << y;
        }
    }
}

TEST(ClientStreamState, SourcesThatCannotBeOpenedTellWhy) {
    UnauthorizedCamera camera;
    const int closed = FreePort();
    struct Case {
        std::string url;
        int state;
        const char* cause;
    } cases[] = {
        {"/nonexistent/dir/clip.mp4", TAMSK_STATE_RETRYING, "No such file or directory"},
        {"rtsp://127.0.0.1:" + std::to_string(closed) + "/x", TAMSK_STATE_RETRYING, "Connection refused"},
        {"http://user:wrong@127.0.0.1:" + std::to_string(camera.port()) + "/video.mjpg", TAMSK_STATE_FAILED,
         "401 Unauthorized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Handle h;
        ASSERT_EQ(tamsk_set_log_level(h, TAMSK_LOG_DEBUG), 0);
        ASSERT_TRUE(Play(h, c.url));
        Event e;
        ASSERT_TRUE(h.WaitFor([&](const Event& e) { return IsState(e, c.state); }, 15s, &e));
        EXPECT_EQ(e.Arg(1), c.cause);
        // The log has the reason too, from the pipeline, at error level;
        // never the password.
        bool logged = false;
        h.Drain(300ms);
        for (const Event& s : h.seen) {
            if (s.kind != TAMSK_EVENT_LOG) continue;
            EXPECT_EQ(s.Arg(0).find("wrong"), std::string::npos) << s.Arg(0);
            if (s.Arg(1) == "OpenStream" && s.number == TAMSK_LOG_ERROR) logged = true;
        }
        EXPECT_TRUE(logged);
    }
}

// FFmpeg's log callback is the process's: a host that keeps its own gets no
// FFmpeg line through the control's log, where the control's own routing
// gives them (the library's "Connection refused" of a camera that is down).
TEST(ClientStreamState, FfmpegLinesReachTheLogUnlessTheHostKeepsItsCallback) {
    const bool kept = std::getenv("TAMSK_TEST_ROUTE_FFMPEG") == nullptr;
    if (kept && tamsk_keep_ffmpeg_log() != TAMSK_OK) GTEST_SKIP() << "a control of this process played already";
    Handle h;
    ASSERT_EQ(tamsk_set_log_level(h, TAMSK_LOG_DEBUG), 0);
    ASSERT_TRUE(Play(h, "rtsp://127.0.0.1:" + std::to_string(FreePort()) + "/x"));
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return IsState(e, TAMSK_STATE_RETRYING); }, 10s));
    h.Drain(200ms);
    bool ffmpeg = false;
    for (const Event& s : h.seen)
        if (s.kind == TAMSK_EVENT_LOG)
            for (const std::string& a : s.args) ffmpeg = ffmpeg || a.rfind("ffmpeg", 0) == 0;
    EXPECT_EQ(ffmpeg, !kept);
    // Once the control's callback is in, keeping comes too late.
    if (!kept) {
        EXPECT_EQ(tamsk_keep_ffmpeg_log(), TAMSK_ERROR_INVALID_ARGUMENT);
    }
}

TEST(ClientStreamState, LogLevelsFilterAndOffIsSilent) {
    struct Case {
        int level;
        bool errors, debug;
    } cases[] = {{TAMSK_LOG_OFF, false, false}, {TAMSK_LOG_ERROR, true, false}, {TAMSK_LOG_DEBUG, true, true}};
    std::string clip = ColourClip();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Handle h;
        ASSERT_EQ(tamsk_set_log_level(h, c.level), 0);
        ASSERT_TRUE(Play(h, "/nonexistent/clip.mp4"));
        h.WaitFor([](const Event& e) { return IsState(e, TAMSK_STATE_RETRYING); }, 10s);
        h.Drain(200ms);
        bool errors = false, below = false;
        for (const Event& s : h.seen) {
            if (s.kind != TAMSK_EVENT_LOG) continue;
            EXPECT_GE(s.number, c.level);
            if (s.number == TAMSK_LOG_ERROR) errors = true;
            else below = true;
        }
        EXPECT_EQ(errors, c.errors);
        if (!c.debug) {
            EXPECT_FALSE(below);
        }
    }
    Handle h;
    EXPECT_EQ(tamsk_set_log_level(h, 9), TAMSK_ERROR_INVALID_ARGUMENT);
}

}  // namespace
