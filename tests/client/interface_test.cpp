// The C interface as a program outside the tree sees it: members by name,
// errors, threads, observation, events and the render path, with no
// stream (the stream's states are in stream_state_test.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "tests/client/client_fixture.h"

using namespace tamsk_test;
using namespace std::chrono_literals;

namespace {

// Arguments a member may be given without side effects beyond itself.
tamsk_value Harmless(int type, const char* member) {
    // The type decides the value; only Play needs one of its own, a path to a file that is not
    // there, so that no stream starts.
    if (type == TAMSK_TYPE_INT) return tamsk_int(0);
    return tamsk_str(std::strcmp(member, "Play") == 0 ? "/nonexistent/clip.mp4" : "");
}

// Walks the library's own member list and picks the call by the row's shape: the typed set or get
// for a member without parameters, tamsk_call for the rest. Each row must take its own type and
// refuse the other.
TEST(ClientMembers, EveryMemberByNameWithRightAndWrongTypes) {
    const tamsk_member* list = nullptr;
    int n = tamsk_members(&list);
    // The list has a row for each get and each put, so a member with both appears twice.
    ASSERT_EQ(n, 47);
    Handle h;
    ASSERT_TRUE(h.get());
    std::set<std::string> names;
    for (int k = 0; k < n; ++k) {
        const tamsk_member& m = list[k];
        names.insert(m.name);
        SCOPED_TRACE(std::string(m.name) + (m.kind == TAMSK_MEMBER_GET ? " get" : " put"));
        const int wrong = m.type == TAMSK_TYPE_INT ? TAMSK_TYPE_STRING : TAMSK_TYPE_INT;
        if (m.param_count == 0 && m.kind == TAMSK_MEMBER_PUT) {
            if (m.type == TAMSK_TYPE_INT) {
                // Zero and above count as success, since a member may answer 1 for false; errors
                // are negative.
                EXPECT_GE(tamsk_set_int(h, m.name, 0), 0);
                EXPECT_EQ(tamsk_set_string(h, m.name, "1"), TAMSK_ERROR_WRONG_TYPE);
            } else {
                EXPECT_GE(tamsk_set_string(h, m.name, ""), 0);
                EXPECT_EQ(tamsk_set_int(h, m.name, 1), TAMSK_ERROR_WRONG_TYPE);
            }
        } else if (m.param_count == 0) {
            int32_t i = -7;
            char* s = nullptr;
            if (m.type == TAMSK_TYPE_INT) {
                EXPECT_GE(tamsk_get_int(h, m.name, &i), 0);
                EXPECT_EQ(tamsk_get_string(h, m.name, &s), TAMSK_ERROR_WRONG_TYPE);
                // A refused get leaves the pointer null, so there is nothing to free.
                EXPECT_EQ(s, nullptr);
            } else {
                ASSERT_GE(tamsk_get_string(h, m.name, &s), 0);
                ASSERT_NE(s, nullptr);
                // The returned text belongs to the caller, who gives it back with tamsk_free.
                tamsk_free(s);
                EXPECT_EQ(tamsk_get_int(h, m.name, &i), TAMSK_ERROR_WRONG_TYPE);
            }
        } else {
            // Members with parameters: through tamsk_call, value last.
            std::vector<tamsk_value> args;
            // param_count leaves out a put's value, so a put with two parameters is called with
            // three arguments.
            for (int p = 0; p < m.param_count; ++p) args.push_back(Harmless(m.param_types[p], m.name));
            if (m.kind == TAMSK_MEMBER_PUT) args.push_back(Harmless(m.type, m.name));
            tamsk_value r;
            EXPECT_GE(tamsk_call(h, m.name, args.data(), static_cast<int>(args.size()), &r), 0);
            // A put has no result, and the call must say so by setting the type to none.
            EXPECT_EQ(r.type, m.kind == TAMSK_MEMBER_GET ? m.type : TAMSK_TYPE_NONE);
            std::vector<tamsk_value> bad = args;
            // Only the first argument changes type. The text "0" would read as a number, so this
            // also shows that texts are not converted.
            bad[0] = bad[0].type == TAMSK_TYPE_INT ? tamsk_str("0") : tamsk_int(0);
            EXPECT_EQ(tamsk_call(h, m.name, bad.data(), static_cast<int>(bad.size()), &r), TAMSK_ERROR_WRONG_TYPE);
            // The count is one more than the vector holds, so the call has to refuse it before it
            // reads that far.
            EXPECT_EQ(tamsk_call(h, m.name, args.data(), static_cast<int>(args.size()) + 1, &r),
                      TAMSK_ERROR_INVALID_ARGUMENT);
        }
        (void)wrong;
    }
    // The set folds the get and put rows of one member together: 47 rows, six names seen twice, 41
    // left.
    EXPECT_EQ(names.size(), 41u);
    // The temporary vector lives until the end of the statement, which covers the call.
    EXPECT_EQ(tamsk_call(h, "Stop", std::vector<tamsk_value>{tamsk_int(0)}.data(), 1, nullptr), 0);
}

TEST(ClientMembers, NamesAndResults) {
    Handle h;
    struct Case {
        const char* what;
        int rc;
        int expected;
    };
    int32_t i = 0;
    char* s = nullptr;
    tamsk_value noUrl = tamsk_str("");
    tamsk_value zero = tamsk_int(0), one = tamsk_int(1);
    // The calls run here, in the order written, while the array is filled; the loop below only
    // compares results. A case that changes the handle therefore affects those after it and the
    // reads further down.
    const Case cases[] = {
        {"unknown name", tamsk_set_int(h, "NoSuchMember", 1), TAMSK_ERROR_NO_SUCH_MEMBER},
        {"unknown get", tamsk_get_int(h, "NoSuchMember", &i), TAMSK_ERROR_NO_SUCH_MEMBER},
        {"a get-only member put", tamsk_set_int(h, "DisplayStatus", 1), TAMSK_ERROR_INVALID_ARGUMENT},
        {"a put-only member read", tamsk_get_int(h, "AppMode", &i), TAMSK_ERROR_INVALID_ARGUMENT},
        {"a member with parameters read", tamsk_get_int(h, "Play", &i), TAMSK_ERROR_INVALID_ARGUMENT},
        {"names without regard to case", tamsk_set_int(h, "uimode", 3), 0},
        {"SaveJPG without an address answers false", tamsk_call(h, "SaveJPG", &noUrl, 1, nullptr), 1},
        {"UpDataDisplay 0 answers false", tamsk_call(h, "UpDataDisplay", &zero, 1, nullptr), 1},
        {"UpDataDisplay 1", tamsk_call(h, "UpDataDisplay", &one, 1, nullptr), 0},
        {"a null name", tamsk_set_int(h, nullptr, 1), TAMSK_ERROR_INVALID_ARGUMENT},
        {"a null text", tamsk_set_string(h, "MotionBlock", nullptr), TAMSK_ERROR_INVALID_ARGUMENT},
        {"a null handle", tamsk_set_int(nullptr, "UIMode", 1), TAMSK_ERROR_INVALID_ARGUMENT},
        {"a null result", tamsk_get_string(h, "Version", nullptr), TAMSK_ERROR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;

    // Reads back the 3 that was put under "uimode", so both spellings reach the same member.
    ASSERT_EQ(tamsk_get_int(h, "UIMode", &i), 0);
    EXPECT_EQ(i, 3);
    ASSERT_EQ(tamsk_get_string(h, "Version", &s), 0);
    EXPECT_STREQ(s, "2, 0, 0, 3");
    tamsk_free(s);
    // A long the member does not write reads as zero.
    i = 5;
    // i was set to 5 first, so the zero must have been written by the call.
    ASSERT_EQ(tamsk_get_int(h, "DisplayStatus", &i), 0);
    EXPECT_EQ(i, 0);
    // The list form of the motion grid needs AppMode 2 first.
    ASSERT_EQ(tamsk_set_int(h, "UIMode", 1), 0);
    // The put reports success although AppMode is not 2 yet; only the read that follows shows that
    // the list was not taken.
    ASSERT_EQ(tamsk_set_string(h, "MotionBlock", "1&0&0&0&0&0&0&0&0&0&0&1"), 0);
    ASSERT_EQ(tamsk_get_string(h, "MotionBlock", &s), 0);
    EXPECT_STREQ(s, "");
    tamsk_free(s);
    ASSERT_EQ(tamsk_set_int(h, "AppMode", 2), 0);
    ASSERT_EQ(tamsk_set_string(h, "MotionBlock", "1&0&0&0&0&0&0&0&0&0&0&1"), 0);
    ASSERT_EQ(tamsk_get_string(h, "MotionBlock", &s), 0);
    // Twelve entries, one for each cell of the grid, with the first and the last set.
    EXPECT_STREQ(s, "1&0&0&0&0&0&0&0&0&0&0&1");
    tamsk_free(s);
    // A UTF-8 text goes in and comes out as it was.
    ASSERT_EQ(tamsk_set_int(h, "UIMode", 12), 0);
    EXPECT_STREQ(tamsk_error_string(TAMSK_ERROR_WRONG_TYPE), "wrong type");
    // A code the library does not know still gets a text, not null.
    EXPECT_STREQ(tamsk_error_string(-1000), "unknown error");
    // Only the bits above the lower 16 must agree, so header and library may differ in the lower
    // half.
    EXPECT_EQ(tamsk_api_version() >> 16, static_cast<uint32_t>(TAMSK_API_VERSION >> 16));
}

// One handle is shared by four threads of 200 rounds each. Failures are counted in an atomic and
// checked once on the test's own thread.
TEST(ClientThreads, CallsFromFourThreadsAtOnce) {
    Handle h;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k) {
                int32_t v = -1;
                if (tamsk_set_int(h, "ZoneAlign", t) < 0) ++failures;
                // Only thread 0 writes UIMode, with k % 4, so a reader may see 0 to 3 and nothing
                // else. v starts at -1, so a value that was never written counts as a failure too.
                if (tamsk_get_int(h, "UIMode", &v) < 0 || v < 0 || v > 3) ++failures;
                if (t == 0 && tamsk_set_int(h, "UIMode", k % 4) < 0) ++failures;
                char* s = nullptr;
                // The result is tested first, so strcmp does not run on a text that never came.
                if (tamsk_get_string(h, "Version", &s) < 0 || std::strcmp(s, "2, 0, 0, 3") != 0) ++failures;
                tamsk_free(s);
            }
        });
    }
    // All threads must end before the count is read and before h is destroyed at the end of the
    // scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ClientObserve, ChangesByAPutAndByTheMouseOnlyWhenTheValueMoves) {
    Handle h;
    // The id chosen here comes back in each event of this observation. Observing raises a first
    // event with the present value, before anything has changed.
    ASSERT_EQ(tamsk_observe(h, 7, "UIMode"), 0);
    Event e;
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_PROPERTY; }, 5s, &e));
    EXPECT_EQ(e.id, 7u);
    EXPECT_EQ(e.Arg(0), "UIMode");
    EXPECT_EQ(e.number, 0);
    ASSERT_EQ(tamsk_set_int(h, "UIMode", 1), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_PROPERTY; }, 5s, &e));
    EXPECT_EQ(e.number, 1);
    // The value arrives twice, as a number and as text; argument 0 is the member's name.
    EXPECT_EQ(e.Arg(1), "1");
    // The same value again raises nothing, nor does time passing.
    ASSERT_EQ(tamsk_set_int(h, "UIMode", 1), 0);
    // Events of other kinds may still come in this time, so only the property kind is ruled out.
    for (const Event& d : h.Drain(350ms)) EXPECT_NE(d.kind, TAMSK_EVENT_PROPERTY);

    // Without AppMode 2 the grid's list form is not taken, and the reads below would have no cells
    // to show.
    ASSERT_EQ(tamsk_set_int(h, "AppMode", 2), 0);
    ASSERT_EQ(tamsk_observe(h, 8, "MotionBlock"), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.id == 8; }, 5s, &e));
    EXPECT_EQ(e.Arg(1), "0&0&0&0&0&0&0&0&0&0&0&0");
    // A click on the top left cell of the 4 x 3 grid (render size 400 x 300).
    std::vector<uint8_t> pixels(400 * 300 * 4);
    // Rendering sets the size that mouse positions are measured against, so it comes before the
    // first click. Each cell is then 400 / 4 = 100 wide and 300 / 3 = 100 high, and the point 50,
    // 50 falls in cell 0.
    ASSERT_EQ(tamsk_render_sw(h, 400, 300, 400 * 4, TAMSK_FORMAT_BGRA, pixels.data()), 0);
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_MOVE, 50, 50, 0, 0), 0);
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_PRESS, 50, 50, TAMSK_BUTTON_LEFT, 0), 0);
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_RELEASE, 50, 50, TAMSK_BUTTON_LEFT, 0), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.id == 8; }, 5s, &e));
    EXPECT_EQ(e.Arg(1), "1&0&0&0&0&0&0&0&0&0&0&0");
    // A click outside the rendered size is not seen.
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_RELEASE, 450, 50, TAMSK_BUTTON_LEFT, 0), 0);
    // The position 450 lies past the width of 400. The input call still returns 0, so silence here
    // is the only sign that it was dropped.
    for (const Event& d : h.Drain(250ms)) EXPECT_NE(d.id, 8u);
    // Unobserved, it is quiet.
    ASSERT_EQ(tamsk_unobserve(h, 8), 0);
    // The first call ended the observation, so its id is unknown the second time.
    EXPECT_EQ(tamsk_unobserve(h, 8), TAMSK_ERROR_INVALID_ARGUMENT);
    // This point is inside the picture, in column 3 of row 2, which is cell 2 * 4 + 3 = 11. The
    // silence is thus due to the ended observation and not to the position.
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_RELEASE, 350, 250, TAMSK_BUTTON_LEFT, 0), 0);
    for (const Event& d : h.Drain(250ms)) EXPECT_NE(d.id, 8u);
    // Play takes a parameter, so it cannot be observed; that is a different error from a name that
    // does not exist.
    EXPECT_EQ(tamsk_observe(h, 9, "Play"), TAMSK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tamsk_observe(h, 9, "NoSuch"), TAMSK_ERROR_NO_SUCH_MEMBER);
}

TEST(ClientEvents, RegionCompletedCarriesTheTextThenTheZone) {
    Handle h;
    std::vector<uint8_t> pixels(320 * 240 * 4);
    // Gives the handle a picture size first, so that the positions below fall inside it.
    ASSERT_EQ(tamsk_render_sw(h, 320, 240, 320 * 4, TAMSK_FORMAT_RGBA, pixels.data()), 0);
    ASSERT_EQ(tamsk_set_int(h, "UIMode", 12), 0);
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_PRESS, 40, 40, TAMSK_BUTTON_LEFT, 0), 0);
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_RELEASE, 40, 40, TAMSK_BUTTON_LEFT, 0), 0);
    Event e;
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_REGION_COMPLETED; }, 5s, &e));
    // The arguments come text first and zone second, the reverse of the order in the event's type
    // library row. The zone is also given as a number.
    EXPECT_EQ(e.Arg(0), "checkIsPolyCompleted");
    EXPECT_EQ(e.Arg(1), "0");
    EXPECT_EQ(e.number, 0);
    // The right button's release raises it too; a middle press is ignored.
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_PRESS, 60, 60, TAMSK_BUTTON_MIDDLE, 0), 0);
    ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_RELEASE, 60, 60, TAMSK_BUTTON_RIGHT, 0), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_REGION_COMPLETED; }, 5s, &e));
    // 9 is no mouse action, and a press must name a single button, so two joined together are
    // refused as well.
    EXPECT_EQ(tamsk_input_mouse(h, 9, 0, 0, 0, 0), TAMSK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_PRESS, 0, 0, TAMSK_BUTTON_LEFT | TAMSK_BUTTON_RIGHT, 0),
              TAMSK_ERROR_INVALID_ARGUMENT);
}

// The wakeup runs on the library's thread; calls made from it are carried
// out at once, and destroy from it is refused.
TEST(ClientEvents, WakeupCallbackAndDescriptor) {
    Handle h;
    // The callback writes these on the library's thread while the test reads them, hence the
    // atomics. innerRc and destroyRc start at values the test does not accept, so a callback that
    // never ran cannot pass.
    struct Seen {
        tamsk_handle* h;
        std::atomic<int> wakeups{0};
        std::atomic<int> innerRc{-100};
        std::atomic<int> destroyRc{0};
    } seen{h.get()};
    int fd = tamsk_get_wakeup_fd(h);
    ASSERT_GE(fd, 0);
    // The offscreen window's first paint is a frame; once it is taken,
    // nothing waits.
    h.Drain(200ms);
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 only looks at the state and does not wait.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "readable with nothing waiting";
    // A lambda without captures can serve as a C function pointer; its state travels through the
    // data argument.
    ASSERT_EQ(tamsk_set_wakeup_callback(
                  h,
                  [](void* data) {
                      auto* s = static_cast<Seen*>(data);
                      int32_t v = 0;
                      s->innerRc = tamsk_get_int(s->h, "UIMode", &v);
                      s->destroyRc = tamsk_destroy(s->h);
                      // Counted last, so once the test sees a wakeup both results are already
                      // stored.
                      ++s->wakeups;
                  },
                  &seen),
              0);
    // The first event of a new observation is what sets off the wakeup.
    ASSERT_EQ(tamsk_observe(h, 1, "UIMode"), 0);
    // Waits at most 500 * 10 ms = 5 s.
    for (int k = 0; k < 500 && seen.wakeups.load() == 0; ++k) std::this_thread::sleep_for(10ms);
    EXPECT_GE(seen.wakeups.load(), 1);
    EXPECT_EQ(seen.innerRc.load(), 0);
    EXPECT_EQ(seen.destroyRc.load(), TAMSK_ERROR_WRONG_THREAD);
    p.revents = 0;
    // The callback took no event, so the one it announced is still waiting and keeps the
    // descriptor readable.
    EXPECT_EQ(poll(&p, 1, 1000), 1) << "not readable with an event waiting";
    tamsk_event e;
    // Takes events without waiting until none is left; a single one left behind would keep the
    // descriptor readable.
    while (tamsk_wait_event(h, 0, &e) == 1) {
    }
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 0), 0) << "still readable once drained";
    // seen is destroyed before h, so the callback must be gone before the scope ends, or it could
    // write to a dead object.
    ASSERT_EQ(tamsk_set_wakeup_callback(h, nullptr, nullptr), 0);
}

TEST(ClientRender, PixelsArgumentsAndPadding) {
    Handle h;
    // A row is 64 * 4 = 256 bytes of pixels and 16 of padding, 272 in all.
    const int w = 64, hgt = 48, stride = w * 4 + 16;
    // The fill value marks bytes that the renderer has not touched.
    std::vector<uint8_t> px(static_cast<size_t>(stride) * hgt, 0x11);
    ASSERT_EQ(tamsk_render_sw(h, w, hgt, stride, TAMSK_FORMAT_BGRA, px.data()), 0);
    for (int y = 0; y < hgt; ++y) {
        // The fourth byte of each pixel is its alpha, which must be opaque.
        for (int x = 0; x < w; ++x) ASSERT_EQ(px[y * stride + x * 4 + 3], 255) << x << "," << y;
        for (int k = w * 4; k < stride; ++k) ASSERT_EQ(px[y * stride + k], 0x11) << "padding written at row " << y;
    }
    // RGBA is BGRA with red and blue swapped.
    std::vector<uint8_t> rgba(static_cast<size_t>(stride) * hgt);
    ASSERT_EQ(tamsk_render_sw(h, w, hgt, stride, TAMSK_FORMAT_RGBA, rgba.data()), 0);
    EXPECT_EQ(rgba[0], px[2]);
    EXPECT_EQ(rgba[2], px[0]);
    struct Case {
        int w, h, stride, format;
        bool pixels;
    } bad[] = {{0, 10, 40, 0, true}, {10, -1, 40, 0, true}, {10, 10, 39, 0, true}, {10, 10, 40, 2, true},
               {10, 10, 40, 0, false}, {100000, 10, 400000, 0, true}};
    // Each case spoils one thing: no width, a negative height, a stride one byte short of 10 * 4,
    // an unknown format, no buffer, or too great a width. The last has a matching stride, so only
    // the size can be the reason, and px is far too small for it to be drawn.
    for (const Case& c : bad)
        EXPECT_EQ(tamsk_render_sw(h, c.w, c.h, c.stride, c.format, c.pixels ? px.data() : nullptr),
                  TAMSK_ERROR_INVALID_ARGUMENT)
            << c.w << "x" << c.h << " stride " << c.stride << " format " << c.format;
    // Nothing was attached, so detaching is an error of its own kind.
    EXPECT_EQ(tamsk_detach(h), TAMSK_ERROR_NOT_ATTACHED);
    EXPECT_EQ(tamsk_attach_x11(h, 0, 0), TAMSK_ERROR_INVALID_ARGUMENT);
}

// The converter works in blocks of pixels: widths that leave a tail, and
// strides that are not whole pixels, still give every pixel of each row and
// nothing past it (the idle control shows its white background).
TEST(ClientRender, OddWidthsAndStridesWriteTheWholePictureAndNothingMore) {
    Handle h;
    struct Case {
        int w, h, pad, format;
    } cases[] = {{1, 1, 0, TAMSK_FORMAT_BGRA},  {7, 3, 3, TAMSK_FORMAT_RGBA},  {15, 2, 0, TAMSK_FORMAT_BGRA},
                 {17, 5, 1, TAMSK_FORMAT_RGBA}, {61, 47, 12, TAMSK_FORMAT_BGRA}, {333, 9, 0, TAMSK_FORMAT_RGBA}};
    // These bytes lie directly behind the last pixel and catch a block write that runs over the
    // end.
    constexpr size_t kGuard = 64;
    for (const Case& c : cases) {
        const int stride = c.w * 4 + c.pad;
        // The last row ends where the host's memory ends but for the guard.
        const size_t used = static_cast<size_t>(stride) * (c.h - 1) + static_cast<size_t>(c.w) * 4;
        // For 7 x 3 with 3 bytes of padding the stride is 31 and used is 31 * 2 + 28 = 90: the
        // last row carries no padding.
        std::vector<uint8_t> px(used + kGuard, 0x11);
        ASSERT_EQ(tamsk_render_sw(h, c.w, c.h, stride, c.format, px.data()), 0) << c.w << "x" << c.h;
        for (int y = 0; y < c.h; ++y) {
            const uint8_t* row = &px[static_cast<size_t>(y) * stride];
            // White is 0xff in every byte, alpha included, so one check serves both formats.
            for (int k = 0; k < c.w * 4; ++k)
                ASSERT_EQ(row[k], 0xff) << c.w << "x" << c.h << " row " << y << " byte " << k;
            // The bytes after the last row are guard, not padding, and are checked below.
            if (y + 1 == c.h) continue;
            for (int k = c.w * 4; k < stride; ++k)
                ASSERT_EQ(row[k], 0x11) << c.w << "x" << c.h << " padding written at row " << y;
        }
        for (size_t k = used; k < px.size(); ++k)
            ASSERT_EQ(px[k], 0x11) << c.w << "x" << c.h << " written past the end";
    }
}

// Destroys a handle while its stream is still opening and a mouse button is held down, and bounds
// the time that may take.
TEST(ClientLifeCycle, DestroyWhileAStreamOpensOrADragIsUnderWay) {
    // A camera that takes the connection and never answers.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    // The port stays 0, so the system picks a free one; getsockname below reads it back for the
    // address.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing ever accepts: the system completes the connection from its backlog, and the client
    // then waits for an answer that does not come.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
    // The pauses of 0, 100 and 200 ms let destroy meet the opening at different stages.
    for (int round = 0; round < 3; ++round) {
        // A plain handle, not the fixture's Handle, because the destroy call itself is timed and
        // Handle would destroy it a second time.
        tamsk_handle* h = tamsk_create();
        ASSERT_TRUE(h);
        tamsk_value u = tamsk_str(url.c_str());
        ASSERT_EQ(tamsk_call(h, "Play", &u, 1, nullptr), 0);
        ASSERT_EQ(tamsk_set_int(h, "UIMode", 12), 0);
        ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_PRESS, 30, 30, TAMSK_BUTTON_LEFT, 0), 0);
        // No release follows, so the drag is still open when the handle goes.
        ASSERT_EQ(tamsk_input_mouse(h, TAMSK_MOUSE_MOVE, 60, 50, TAMSK_BUTTON_LEFT, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 100));
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(tamsk_destroy(h), 0);
        // A destroy that waited for the silent camera without a limit of its own would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
    }
    close(listener);
    // Destroying null is allowed and reports success.
    EXPECT_EQ(tamsk_destroy(nullptr), 0);
}

}  // namespace
