// Test bodies run in processes of their own: a fault (a write past a
// buffer, an abort, a hang) ends that process, not the test program, and
// the test sees what happened. The caller must have no other threads when
// it forks: the child runs the body in a copy of this single thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tamsk::testing {

struct ChildResult {
    bool exited = false;    // ended by exit; code holds its status
    int code = -1;
    int signal = 0;         // the signal that ended it, if one did
    bool timedOut = false;  // killed for running past its time
    double seconds = 0;
    bool ok() const { return exited && code == 0 && !timedOut; }
};
// "exit 3", "signal 11 (Segmentation fault)", "killed after 10.0 s", ...
std::string Describe(const ChildResult& r);

// Runs body in a forked child and waits for it, at most timeout (then the
// child is killed). The child's exit status is what body returns.
ChildResult RunInChild(const std::function<int()>& body, std::chrono::milliseconds timeout);

// Runs body(0) ... body(count - 1), each in a child of its own, up to
// parallel children at once. Results are in the order of the indices.
std::vector<ChildResult> RunInChildren(size_t count, const std::function<int(size_t)>& body, int parallel,
                                       std::chrono::milliseconds timeout);

}  // namespace tamsk::testing
