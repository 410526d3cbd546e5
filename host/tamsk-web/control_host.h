// One page's control on a thread of its own.
//
// Threads: Start makes the control thread; it makes the control from the
// module (as any host does, create_control.h), activates it in place in a
// headless window, runs the thread's message loop, serves the requests
// handed to it and mirrors each presented paint as a JPEG. Every other
// member may be called from any thread (the server's network thread in
// practice) and never waits, except Join. After Stop the thread stops the
// control, releases it and ends; nothing of it stays behind once Join
// returns.
//
// Requests come checked (request.h); replies and events go out
// through Link.text, pictures through Link.picture. At most one picture is
// on its way at a time: paints presented while it is are not encoded, and
// the latest one is sent once PictureSent says the way is free, so a slow
// socket sees fewer pictures, never older ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/tamsk-web/request.h"
#include "media/stream_state.h"

namespace tamsk::web {

struct Link {
    std::function<void(std::string)> text;
    // An 8-byte little-endian double (the paint's wall-clock time in ms
    // since the epoch), then the JPEG.
    std::function<void(std::vector<uint8_t>)> picture;
    // The last call of the control thread: the control is released and
    // Join returns at once.
    std::function<void()> done;
};

// Which module makes the control: the one given, else the one registered
// for the ProgID, else the fallback (the module that came with tamsk-web).
struct ModuleChoice {
    std::string given;
    std::string fallback;
};

// What a page may reach: where it may write, which files it may play and
// whether this machine's own addresses.
struct PlayPolicy {
    std::string dataDir;
    std::string filesDir;
    bool allowLoopback = false;
};

// The stream's state goes to the page as {"state": {"state", "cause",
// "codec", "width", "height", "fps", "url"}} whenever it changes; the
// address is shown without its password. It is read from the debug
// channel's lines that name the address this control plays.
class ControlHost {
public:
    ControlHost(int32_t width, int32_t height, PlayPolicy policy, ModuleChoice modules, Link link);
    ~ControlHost();  // Stop and Join
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    // False when the thread or its wake-up could not be made.
    bool Start();
    // Hands a request to the control thread; false (and nothing handed)
    // when the requests still waiting, with this one, would pass maxBytes
    // (bytes is the message's size).
    bool Post(Request request, size_t bytes, size_t maxBytes);
    void PictureSent();
    void Stop();
    void Join();

    // Live control threads of the process.
    static int Running();

    // The control thread's news for the state: Play was called with url
    // (taken only when nothing plays), Stop was, the control gave up.
    void StatePlay(const std::string& url);
    void StateStop();
    void StateGaveUp();

private:
    // One line of the debug channel, under the registry's lock.
    void StateLine(const std::string& line);
    void SendState();  // under the registry's lock
    friend void FeedStates(const std::string& line);

    void Run();
    void Wake();

    const int32_t width_, height_;
    const PlayPolicy policy_;
    const std::string module_, fallbackModule_;
    Link link_;
    int wakeFd_ = -1;
    std::thread thread_;

    // Any thread.
    std::mutex mutex_;
    std::deque<Request> requests_;  // under mutex_
    size_t requestBytes_ = 0;       // of requests_, under mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> pictureBusy_{false};
    StreamStateReader state_;  // under the registry's lock (control_host.cpp)
};

}  // namespace tamsk::web
