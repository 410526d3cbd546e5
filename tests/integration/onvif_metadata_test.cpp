// A camera's metadata stream beside its video: a local SDP file describes
// H.264 sent by the ffmpeg command over RTP and a metadata stream whose RTP
// packets this test sends itself, both to loopback UDP ports. Most tests act
// as the compositor: they publish the latest records as each paint would and
// watch what reaches the overlay's feed; OnvifPaint reads what the control's
// own paints leave on its window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "media/onvif_metadata_stream.h"
#include "media/player.h"
#include "tests/support/feed_double.h"
#include "tests/support/onvif_documents.h"
#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

// An even UDP port on 127.0.0.1 that was free a moment ago, with the odd
// one above it (RTP and RTCP).
int FreeUdpPortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int s[2] = {socket(AF_INET, SOCK_DGRAM, 0), socket(AF_INET, SOCK_DGRAM, 0)};
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s[0], reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s[0], reinterpret_cast<sockaddr*>(&a), &len);
        int port = ntohs(a.sin_port) & ~1;
        close(s[0]);
        s[0] = socket(AF_INET, SOCK_DGRAM, 0);
        bool free = true;
        for (int i = 0; i < 2; ++i) {
            a.sin_port = htons(static_cast<uint16_t>(port + i));
            free = free && bind(s[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        close(s[0]);
        close(s[1]);
        if (free && port >= 1024) return port;
    }
    return -1;
}

// The camera's metadata sender: RTP packets of payload type 107, each
// document split into payloads of at most `piece` bytes, the last one marked.
class MetadataSender {
public:
    explicit MetadataSender(int port) : socket_(socket(AF_INET, SOCK_DGRAM, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(static_cast<uint16_t>(port));
    }
    ~MetadataSender() { close(socket_); }

    void Send(const std::string& doc, size_t piece = 500) {
        for (size_t at = 0; at < doc.size(); at += piece) {
            const size_t n = std::min(piece, doc.size() - at);
            const bool last = at + n == doc.size();
            uint8_t packet[12 + 1500];
            packet[0] = 0x80;
            packet[1] = static_cast<uint8_t>((last ? 0x80 : 0) | 107);
            const uint16_t seq = htons(seq_++);
            const uint32_t ts = htonl(timestamp_);
            const uint32_t ssrc = htonl(0x0E7A11u);
            std::memcpy(packet + 2, &seq, 2);
            std::memcpy(packet + 4, &ts, 4);
            std::memcpy(packet + 8, &ssrc, 4);
            std::memcpy(packet + 12, doc.data() + at, n);
            sendto(socket_, packet, 12 + n, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            // Long documents go out at a pace loopback keeps up with.
            if (++sent_ % 64 == 0) std::this_thread::sleep_for(1ms);
        }
        timestamp_ += 9000;
    }

private:
    int socket_;
    sockaddr_in to_{};
    uint16_t seq_ = 1;  // the RTSP peer sent 0
    uint32_t timestamp_ = 0;
    int64_t sent_ = 0;
};

class OnvifPlayback : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        metaPort = FreeUdpPortPair();
        ASSERT_GT(metaPort, 0);
        sender = std::make_unique<MetadataSender>(metaPort);
        FedRecords().clear();
    }

    // The camera as a local SDP file: ffmpeg sends the video, the test the
    // metadata, each to a port of the file. Plays it until pictures come.
    void StartPlaying(const std::string& source = "testsrc=size=320x240:rate=25") {
        const std::string sdpPath = StartCamera(source);
        ASSERT_FALSE(sdpPath.empty());
        ASSERT_EQ(Play(sdpPath), kUntouched);
        ASSERT_TRUE(WaitUntil([&] { return player().videoPicturesPresented.load() >= 10; }, 30s));
    }

    // Starts the camera's video; returns its SDP file ("" when no port was
    // free).
    std::string StartCamera(const std::string& source) {
        const int videoPort = FreeUdpPortPair();
        if (videoPort <= 0 || videoPort == metaPort) return "";
        const std::string sdpPath = dir.path() + "/camera.sdp";
        std::ofstream(sdpPath) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               << "m=video " << videoPort << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                               << "a=fmtp:96 packetization-mode=1\r\n"
                               << "m=application " << metaPort << " RTP/AVP 107\r\n"
                               << "a=rtpmap:107 vnd.onvif.metadata/90000\r\n";
        // A minute at most, whatever the test does.
        camera = std::make_unique<Process>(
            "exec ffmpeg -hide_banner -loglevel error -re -f lavfi -i " + source + " -t 60 "
            "-c:v libx264 -pix_fmt yuv420p -g 25 -tune zerolatency -f rtp rtp://127.0.0.1:" +
            std::to_string(videoPort));
        return sdpPath;
    }

    // The camera as an RTSP server: the peer sends on what the test sends
    // to the metadata port as the session's metadata stream.
    void StartPlayingRtsp() {
        rtsp = std::make_unique<RtspPeer>("--metadata-port " + std::to_string(metaPort));
        ASSERT_TRUE(rtsp->Start());
        ASSERT_EQ(Play(rtsp->url()), kUntouched);
        ASSERT_TRUE(WaitUntil([&] { return player().videoPicturesPresented.load() >= 10; }, 30s));
    }

    // What each paint does before drawing, for `time`, a paint every 20 ms.
    void PaintFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            RefreshMetadata(&player(), MetadataNowMs());
            PumpFor(20ms);
        }
    }

    // Paints until the records of a call satisfy cond; false after `limit`.
    // The control's own paints feed too (the empty records after the last
    // ones, say, are fed once, by whichever call comes first): every feed
    // since the start counts.
    template <typename Cond>
    bool PaintUntil(Cond cond, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        size_t seen = FedRecords().size();
        while (std::chrono::steady_clock::now() < end) {
            RefreshMetadata(&player(), MetadataNowMs());
            for (; seen < FedRecords().size(); ++seen)
                if (cond(FedRecords()[seen])) return true;
            PumpFor(20ms);
        }
        return false;
    }

    // Sends a document again every 200 ms until a paint feeds records that
    // satisfy cond (the first packets of a stream may be lost).
    template <typename Cond>
    bool SendUntilShown(const std::string& doc, Cond cond) {
        for (int i = 0; i < 50; ++i) {
            sender->Send(doc);
            if (PaintUntil(cond, 200ms)) return true;
        }
        return false;
    }

    TempDir dir;
    int metaPort = -1;
    std::unique_ptr<Process> camera;
    std::unique_ptr<RtspPeer> rtsp;
    std::unique_ptr<MetadataSender> sender;
};

TEST_F(OnvifPlayback, AMovingBoxArrivesWhereTheDocumentsPutItAndGoesWhenTheyStop) {
    StartPlaying();
    // Ten documents a second for three seconds: a 20 x 20 box moving right by
    // one percent a document, ten percent a second.
    std::set<int> sentX, seenX;
    int tracksAhead = 0, tracks = 0;
    const int64_t picturesBefore = player().videoPicturesPresented.load();
    for (int k = 0; k < 30; ++k) {
        sender->Send(OneBoxDoc(10 + k, 30, 20, 20, UtcAt(k * 100)));
        sentX.insert(10 + k);
        const size_t first = FedRecords().size();
        PaintFor(100ms);
        for (size_t i = first; i < FedRecords().size(); ++i) {
            const FedCall& call = FedRecords()[i];
            if (call.boxes.empty()) continue;
            ASSERT_EQ(call.boxes.size(), 1u);
            const MetaBox b = call.boxes[0];
            // Only where a document put it, and never ahead of the documents.
            ASSERT_TRUE(sentX.count(b.x)) << b;
            EXPECT_EQ(b.y, 30);
            EXPECT_EQ(b.w, 20);
            EXPECT_EQ(b.h, 20);
            seenX.insert(b.x);
            ASSERT_EQ(call.tracks.size(), 1u);
            const MetaTrack t = call.tracks[0];
            EXPECT_EQ(t.x, b.x + 10);
            EXPECT_EQ(t.y, 40);
            // The velocity points right (10 percent a second), never left.
            EXPECT_EQ(t.y2, t.y) << t;
            EXPECT_GE(t.x2, t.x) << t;
            tracks++;
            if (t.x2 == t.x + 10) tracksAhead++;
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GE(seenX.size(), 15u);
    EXPECT_GE(tracksAhead, tracks / 2);
    EXPECT_EQ(player().metadataObjects.load(), 1);
    EXPECT_EQ(player().metadataStats.dropped.load(), 0);

    // The documents stop: the records go once they are a second old.
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(PaintUntil([](const FedCall& c) { return c.boxes.empty() && c.tracks.empty(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 3s);
    EXPECT_EQ(player().metadataObjects.load(), 0);
    const size_t calls = FedRecords().size();
    PaintFor(300ms);
    EXPECT_EQ(FedRecords().size(), calls);

    // The video went on all along.
    EXPECT_GT(player().videoPicturesPresented.load(), picturesBefore + 50);
}

TEST_F(OnvifPlayback, ATransformationMovesTheBoxAndHostileDocumentsShowNothing) {
    StartPlaying();
    ASSERT_TRUE(SendUntilShown(OneBoxDoc(10, 10, 20, 20, UtcAt(0)), [](const FedCall& c) { return !c.boxes.empty(); }));
    EXPECT_EQ(FedRecords().back().boxes[0], (MetaBox{10, 10, 20, 20}));

    // The same kind of box in the pixels of a 320 x 240 picture, y downwards.
    ASSERT_TRUE(SendUntilShown(DocXml(FrameXml(UtcAt(100),
                                 "<tt:Transformation><tt:Translate x=\"-1\" y=\"1\"/>"
                                 "<tt:Scale x=\"0.00625\" y=\"-0.0083333333\"/></tt:Transformation>"
                                 "<tt:Object ObjectId=\"1\"><tt:Appearance><tt:Shape>"
                                 "<tt:BoundingBox left=\"160\" top=\"120\" right=\"240\" bottom=\"216\"/>"
                                 "</tt:Shape></tt:Appearance></tt:Object>")),
                               [](const FedCall& c) { return !c.boxes.empty() && c.boxes[0].x == 50; }));
    EXPECT_EQ(FedRecords().back().boxes[0], (MetaBox{50, 50, 25, 40}));

    // Hostile documents, each followed by a good one at a place of its own.
    // Each hostile document is refused by the reader, or lost (in part) to
    // a full queue under load, which then takes its place in the count.
    auto refusedOrLost = [&] {
        return player().metadataStats.dropped.load() + player().metadataStats.payloadsDropped.load();
    };
    const int64_t dropped = refusedOrLost();
    const int64_t pictures = player().videoPicturesPresented.load();
    int good = 0;
    for (const HostileDocument& doc : HostileDocuments()) {
        sender->Send(doc.text, 1400);
        PaintFor(100ms);
        ++good;
        ASSERT_TRUE(SendUntilShown(OneBoxDoc(good, 60, 10, 10, UtcAt(1000 + good * 100)),
                                   [&](const FedCall& c) { return !c.boxes.empty() && c.boxes[0].x == good; }))
            << doc.what;
    }
    for (const FedCall& call : FedRecords())
        for (const MetaBox& b : call.boxes) EXPECT_NE(b.x, kHostileBoxX) << b;
    EXPECT_GE(refusedOrLost() - dropped, static_cast<int64_t>(HostileDocuments().size()));
    EXPECT_EQ(player().metadataStats.streamIndex.load(), 1);
    // The video went on.
    EXPECT_TRUE(WaitUntil([&] { return player().videoPicturesPresented.load() > pictures + 25; }, 10s));
}

TEST_F(OnvifPlayback, AnRtspSessionWithAMetadataStream) {
    StartPlayingRtsp();
    ASSERT_TRUE(SendUntilShown(OneBoxDoc(20, 30, 40, 20, UtcAt(0)), [](const FedCall& c) { return !c.boxes.empty(); }));
    EXPECT_EQ(FedRecords().back().boxes[0], (MetaBox{20, 30, 40, 20}));
    ASSERT_TRUE(SendUntilShown(OneBoxDoc(25, 30, 40, 20, UtcAt(500)),
                               [](const FedCall& c) { return !c.boxes.empty() && c.boxes[0].x == 25; }));
    // Five percent in half a second: ten a second, to the right.
    EXPECT_EQ(FedRecords().back().tracks[0], (MetaTrack{45, 40, 55, 40}));
    EXPECT_EQ(player().metadataStats.streamIndex.load(), 1);
    EXPECT_EQ(player().metadataStats.dropped.load(), 0);
}

// The viewer on a terminal, playing the camera: its status line counts the
// objects of the latest frame.
TEST_F(OnvifPlayback, TheViewersStatusLineCountsTheObjects) {
    const std::string sdpPath = StartCamera("testsrc=size=320x240:rate=25");
    ASSERT_FALSE(sdpPath.empty());
    const std::string viewer = (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "host/tamsk-view").string();
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        unsetenv("DISPLAY");
        execl(viewer.c_str(), viewer.c_str(), "--seconds", "5", "--audio", "null", sdpPath.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string text;
    std::thread terminal([&] {
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    });
    // Three objects, five documents a second, while the viewer runs.
    int status = -1;
    for (int k = 0; k < 100 && waitpid(pid, &status, WNOHANG) == 0; ++k) {
        sender->Send(DocXml(FrameXml(UtcAt(k * 200), ObjectXml(1, 10 + k % 20, 10, 10, 10) +
                                                        ObjectXml(2, 40, 40, 10, 10) + ObjectXml(3, 70, 60, 10, 10))));
        std::this_thread::sleep_for(200ms);
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    terminal.join();
    close(master);
    EXPECT_NE(text.find("  3 objects"), std::string::npos) << text;
}

// The control's own paints over a grey picture of the window's size
// (160 x 120, so that the picture is copied to the window pixel for pixel):
// what the window shows, read from its surface.
class OnvifPaint : public OnvifPlayback {
protected:
    static constexpr int kW = 160, kH = 120;

    struct Rgb {
        int r, g, b;
        bool operator!=(const Rgb& o) const { return r != o.r || g != o.g || b != o.b; }
    };
    static bool IsGrey(Rgb c) {
        return std::abs(c.r - 128) < 24 && std::abs(c.g - 128) < 24 && std::abs(c.b - 128) < 24;
    }
    static std::string Str(Rgb c) {
        return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
    }


    void StartPainting() {
        control->put_SetOBJTEnable(1);
        control->put_MetadataInfo(1, 1, 0);
        control->put_RectColors(HostString("255&0&0"));
        control->put_CentriodColors(HostString("0&0&255"));
        control->put_VelocityColors(HostString("0&255&0"));
        StartPlaying("color=c=0x808080:size=160x120:rate=25");
    }

    // Red, green, blue of a pixel of the window.
    Rgb At(int x, int y) {
        SurfacePixels px{};
        HDC dc = GetWindowSurface(control->Window());
        if (!dc || !GetSurfacePixels(dc, &px) || x < 0 || y < 0 || x >= px.width || y >= px.height) return {-1, -1, -1};
        const uint8_t* p = px.bits + y * px.pitch + x * 3;
        return {p[2], p[1], p[0]};
    }

    // Pumps until a paint of the control fed records satisfying cond, then
    // lets that paint finish; false after `limit`.
    template <typename Cond>
    bool PaintedWith(Cond cond, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const size_t from = FedRecords().size();
        while (std::chrono::steady_clock::now() < end) {
            PumpFor(10ms);
            if (FedRecords().size() > from && cond(FedRecords().back())) return true;
        }
        return false;
    }

    // Sends doc every 200 ms until a paint draws records satisfying cond.
    template <typename Cond>
    bool SendUntilPainted(const std::string& doc, Cond cond) {
        for (int i = 0; i < 50; ++i) {
            sender->Send(doc);
            if (PaintedWith(cond, 200ms)) return true;
        }
        return false;
    }

    // The pixels a box (in percent) leaves on the window, as a table of
    // points and what each must show: its outline in red, inside and
    // outside it the picture's grey.
    std::string BoxMismatches(MetaBox b) {
        const int l = b.x * kW / 100, t = b.y * kH / 100, r = (b.x + b.w) * kW / 100, bo = (b.y + b.h) * kH / 100;
        struct Point {
            int x, y;
            bool outline;
            const char* what;
        };
        const Point table[] = {
            {l, t + 5, true, "left edge"},          {r - 1, t + 5, true, "right edge"},
            {l + 5, t, true, "top edge"},           {l + 5, bo - 1, true, "bottom edge"},
            {l + 3, t + 3, false, "inside"},        {l - 3, t + 5, false, "left of it"},
            {r + 2, bo - 3, false, "right of it"},  {l + 5, t - 3, false, "above it"},
            {l + 5, bo + 2, false, "below it"},
        };
        std::string out;
        for (const Point& p : table) {
            const Rgb c = At(p.x, p.y);
            if (p.outline ? c != Rgb{255, 0, 0} : !IsGrey(c))
                out += std::string(p.what) + " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ") is " + Str(c) + "\n";
        }
        return out;
    }
};

TEST_F(OnvifPaint, TheWindowShowsTheMovingBoxItsHeadingAndItsEnd) {
    StartPainting();
    // A 20 x 20 box moving right, ten percent a second, a document every
    // 100 ms; the window is read at two moments two seconds apart.
    auto boxAt = [](int x) { return [x](const FedCall& c) { return c.boxes.size() == 1 && c.boxes[0].x == x; }; };
    ASSERT_TRUE(SendUntilPainted(OneBoxDoc(10, 30, 20, 20, UtcAt(0)), boxAt(10)));
    EXPECT_EQ(BoxMismatches({10, 30, 20, 20}), "");
    for (int k = 1; k <= 20; ++k) {
        sender->Send(OneBoxDoc(10 + k, 30, 20, 20, UtcAt(k * 100)));
        PaintedWith(boxAt(10 + k), 100ms);
    }
    ASSERT_TRUE(SendUntilPainted(OneBoxDoc(31, 30, 20, 20, UtcAt(2100)), boxAt(31)));
    EXPECT_EQ(BoxMismatches({31, 30, 20, 20}), "");
    // Nothing is left where it was.
    EXPECT_TRUE(IsGrey(At(10 * kW / 100, 30 * kH / 100 + 5))) << Str(At(10 * kW / 100, 30 * kH / 100 + 5));

    // The centroid's circle in blue at the box's centre (41 %, 40 %); the
    // velocity line in green from it to the right, none to its left.
    const int cx = 41 * kW / 100, cy = 40 * kH / 100;
    const MetaTrack t = FedRecords().back().tracks.at(0);
    EXPECT_EQ(t, (MetaTrack{41, 40, 51, 40}));
    EXPECT_EQ(At(cx, cy - 4).b, 255) << Str(At(cx, cy - 4));
    for (int dx : {6, 9, 12}) EXPECT_EQ(At(cx + dx, cy).g, 255) << dx << ": " << Str(At(cx + dx, cy));
    for (int dx : {-6, -9, -12}) EXPECT_TRUE(IsGrey(At(cx + dx, cy))) << dx << ": " << Str(At(cx + dx, cy));

    // The documents stop: the outline goes from the window once they are a
    // second old, and stays away.
    const auto stoppedAt = std::chrono::steady_clock::now();
    while (BoxMismatches({31, 30, 20, 20}).empty() && std::chrono::steady_clock::now() - stoppedAt < 10s) PumpFor(20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 3s);
    PumpFor(300ms);
    const int l = 31 * kW / 100, top = 30 * kH / 100;
    for (const auto& [x, y] : {std::pair{l, top + 5}, std::pair{l + 5, top}, std::pair{cx + 9, cy}})
        EXPECT_TRUE(IsGrey(At(x, y))) << x << "," << y << ": " << Str(At(x, y));
}

TEST_F(OnvifPaint, ATransformationMovesTheOutlineOnTheWindow) {
    StartPainting();
    // A box in the pixels of a 320 x 240 picture, y downwards: 50 % to 75 %
    // across, 50 % to 90 % down.
    ASSERT_TRUE(SendUntilPainted(DocXml(FrameXml(UtcAt(0),
                                     "<tt:Transformation><tt:Translate x=\"-1\" y=\"1\"/>"
                                     "<tt:Scale x=\"0.00625\" y=\"-0.0083333333\"/></tt:Transformation>"
                                     "<tt:Object ObjectId=\"1\"><tt:Appearance><tt:Shape>"
                                     "<tt:BoundingBox left=\"160\" top=\"120\" right=\"240\" bottom=\"216\"/>"
                                     "</tt:Shape></tt:Appearance></tt:Object>")),
                                 [](const FedCall& c) { return !c.boxes.empty(); }));
    EXPECT_EQ(BoxMismatches({50, 50, 25, 40}), "");
}

}  // namespace
}  // namespace tamsk::testing
