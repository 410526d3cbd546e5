// What an address may name, by who names it, and which hosts count as
// loopback: the rules alone, without opening anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/input.h"

namespace tamsk {
namespace {

// The three sources are judged independently, and none is a superset of the others: the host may
// name udp and pipe inputs that a playlist may not, while srtp is accepted from either kind of
// input but not from the host. A crypto+ prefix is judged by the scheme behind it, so crypto+https
// passes and crypto+gopher does not. A colon alone makes no scheme: ./odd:name.mp4 counts as a
// path.
TEST(AddressRules, SchemesByWhoNamesTheAddress) {
    struct Case {
        const char* url;
        // Filled by position, so the order must stay Host, NetworkInput, LocalInput to match the
        // three checks in the loop.
        bool host, fromNetwork, fromLocal;  // allowed when named by each
    } cases[] = {
        // Cameras.
        {"rtsp://cam/stream1", true, true, true},
        {"rtsps://cam/stream1", true, true, true},
        {"http://cam/video.mjpg", true, true, true},
        {"https://cam/live.m3u8", true, true, true},
        {"rtp://239.0.0.1:5004", true, true, true},
        {"udp://@239.0.0.1:1234", true, false, false},
        {"srtp://cam:5004", false, true, true},
        // Encrypted HLS segments, as the playlist reader names them.
        {"crypto+https://cam/seg1.ts", false, true, true},
        {"crypto+gopher://cam/seg1.ts", false, false, false},
        {"crypto:/tmp/seg1.ts", false, false, false},
        // Local inputs: the host's own, and what a local playlist names.
        {"/var/clips/a.mp4", true, false, true},
        {"clips/a.mp4", true, false, true},
        {"./odd:name.mp4", true, false, true},
        {"file:/var/clips/a.mp4", true, false, true},
        {"file:///var/clips/a.mp4", true, false, true},
        {"pipe:0", true, false, false},
        // Never.
        {"gopher://127.0.0.1:70/", false, false, false},
        {"tcp://127.0.0.1:9000", false, false, false},
        {"ftp://cam/a.mp4", false, false, false},
        {"concat:/a.ts|/b.ts", false, false, false},
        {"rtmp://cam/live", false, false, false},
        {"data:text/plain,hello", false, false, false},
        {"subfile,,start,0,end,10,,:/etc/passwd", false, false, false},
        {"hls+http://cam/live.m3u8", false, false, false},
        {"async:http://cam/a.mp4", false, false, false},
        {"HTTP://cam/a.mp4", false, false, false},  // the library's schemes are lower case
        {":nothing", false, false, false},
    };
    for (const Case& c : cases) {
        // The checks below compare plain booleans, so without the trace a failure would not tell
        // which address it was about.
        SCOPED_TRACE(c.url);
        // A null result means the address is allowed; a non-null one is a refusal, whose content
        // is not compared here.
        EXPECT_EQ(SchemeRefusal(c.url, AddressSource::Host) == nullptr, c.host);
        EXPECT_EQ(SchemeRefusal(c.url, AddressSource::NetworkInput) == nullptr, c.fromNetwork);
        EXPECT_EQ(SchemeRefusal(c.url, AddressSource::LocalInput) == nullptr, c.fromLocal);
    }
}

// Where a server's redirect may take an open. The hosts are numeric: no
// lookup leaves the machine.
TEST(AddressRules, RedirectsKeepToTheirKindAndAwayFromLoopback) {
    struct Case {
        const char* from;
        const char* to;
        bool refuseLoopback;
        bool allowed;
    } cases[] = {
        {"http://10.1.2.3/a", "https://10.1.2.4/b", false, true},
        {"https://10.1.2.3/a", "http://10.1.2.3/b", false, true},
        {"rtsp://10.1.2.3/a", "rtsps://10.1.2.4/b", false, true},
        {"http://10.1.2.3/a", "gopher://10.1.2.3:70/", false, false},
        {"http://10.1.2.3/a", "tcp://10.1.2.3:9000", false, false},
        {"http://10.1.2.3/a", "file:///etc/passwd", false, false},
        {"http://10.1.2.3/a", "rtsp://10.1.2.3/a", false, false},
        {"rtsp://10.1.2.3/a", "http://10.1.2.3/a", false, false},
        {"rtsp://10.1.2.3/a", "gopher://10.1.2.3:554/a", false, false},
        // Loopback hosts, only while they are refused.
        {"http://10.1.2.3/a", "http://127.0.0.1:8080/", false, true},
        {"http://10.1.2.3/a", "http://127.0.0.1:8080/", true, false},
        {"http://10.1.2.3/a", "http://127.8.9.10/", true, false},
        {"http://10.1.2.3/a", "http://[::1]:8080/", true, false},
        {"http://10.1.2.3/a", "http://[::ffff:127.0.0.1]/", true, false},
        {"http://10.1.2.3/a", "http://0.0.0.0/", true, false},
        {"http://10.1.2.3/a", "http://user:pw@127.0.0.1/", true, false},
        {"rtsp://10.1.2.3/a", "rtsp://127.0.0.1/a", true, false},
        {"http://10.1.2.3/a", "http://10.9.9.9/", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (c.refuseLoopback ? " (no loopback)" : ""));
        EXPECT_EQ(RedirectRefusal(c.from, c.to, c.refuseLoopback) == nullptr, c.allowed);
    }
}

// The library follows HTTP redirects unseen: while loopback is refused it
// follows none.
TEST(AddressRules, HttpRedirectsAreFollowedOnlyWhileLoopbackIsAllowed) {
    // Only http and https depend on the flag; rtsp addresses and plain paths report true either
    // way. The upper-case HTTPS row must give false too, so letter case cannot get around the
    // refusal.
    struct Case {
        const char* url;
        bool refuseLoopback;
        bool follows;
    } cases[] = {
        {"http://10.1.2.3/a", false, true},   {"https://10.1.2.3/a", false, true},
        {"http://10.1.2.3/a", true, false},   {"HTTPS://10.1.2.3/a", true, false},
        {"rtsp://10.1.2.3/a", true, true},    {"/clip.mp4", true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FollowsHttpRedirects(c.url, c.refuseLoopback), c.follows) << c.url << " " << c.refuseLoopback;
}

TEST(AddressRules, LoopbackAndUnspecifiedAddresses) {
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},       {"127.255.255.254", true},  {"127.1.2.3", true},
        {"0.0.0.0", true},         {"::1", true},              {"::", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:127.9.9.9", true}, {"::ffff:0.0.0.0", true},
        {"10.0.0.1", false},       {"128.0.0.1", false},       {"126.255.255.255", false},
        {"192.168.1.20", false},   {"0.0.0.1", false},         {"::2", false},
        {"::ffff:10.0.0.1", false}, {"::ffff:128.0.0.1", false}, {"2001:db8::1", false},
        {"fe80::1", false},        {"::1:0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Large enough and aligned for either family; zeroing it leaves the port and the other
        // unused fields at 0.
        sockaddr_storage ss{};
        if (std::strchr(c.address, ':')) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
            in6->sin6_family = AF_INET6;
            // inet_pton gives 1 only for text it could parse. A mistyped row must stop the test
            // here, since the zeroed address left behind would read as the unspecified one and
            // could pass as loopback.
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&ss);
            in->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1);
        }
        EXPECT_EQ(IsLoopbackOrUnspecified(reinterpret_cast<const sockaddr*>(&ss)), c.loopback);
    }
}

}  // namespace
}  // namespace tamsk
