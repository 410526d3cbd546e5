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
// Requests are JSON texts ({"id", "op", ...}); replies and events go out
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

class ControlHost {
public:
    ControlHost(int32_t width, int32_t height, std::string dataDir, ModuleChoice modules, Link link);
    ~ControlHost();  // Stop and Join
    ControlHost(const ControlHost&) = delete;
    ControlHost& operator=(const ControlHost&) = delete;

    // False when the thread or its wake-up could not be made.
    bool Start();
    void Post(std::string request);
    void PictureSent();
    void Stop();
    void Join();

    // Live control threads of the process.
    static int Running();

private:
    void Run();
    void Wake();

    const int32_t width_, height_;
    const std::string dataDir_;
    const std::string module_, fallbackModule_;
    Link link_;
    int wakeFd_ = -1;
    std::thread thread_;

    // Any thread.
    std::mutex mutex_;
    std::deque<std::string> requests_;  // under mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> pictureBusy_{false};
};

}  // namespace tamsk::web
