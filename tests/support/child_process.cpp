/*
 * Runs test bodies in forked children and reports how each one ended. One loop in RunInChildren
 * starts children up to the limit, polls them without blocking, kills those past their time and
 * stores each result under its index. RunInChild is the same loop with a single child.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace tamsk::testing {

namespace {

using Clock = std::chrono::steady_clock;

pid_t StartChild(const std::function<int()>& body) {
    // Output still buffered at the fork would otherwise be printed by both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Its own group, so that whatever it starts goes with it.
        setpgid(0, 0);
        int code = body();
        std::fflush(nullptr);
        // Skips the exit handlers and static destructors copied from the parent, hence the flush
        // just before.
        _exit(code);
    }
    return pid;
}

void Finish(int status, ChildResult* r) {
    if (WIFEXITED(status)) {
        r->exited = true;
        r->code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r->signal = WTERMSIG(status);
    }
}

}  // namespace

std::string Describe(const ChildResult& r) {
    char text[128];
    // Tested first, because a timed-out child has neither an exit code nor a signal recorded.
    if (r.timedOut)
        std::snprintf(text, sizeof text, "killed after %.1f s", r.seconds);
    else if (r.exited)
        std::snprintf(text, sizeof text, "exit %d after %.1f s", r.code, r.seconds);
    else
        std::snprintf(text, sizeof text, "signal %d (%s) after %.1f s", r.signal, strsignal(r.signal), r.seconds);
    return text;
}

ChildResult RunInChild(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    return RunInChildren(1, [&](size_t) { return body(); }, 1, timeout)[0];
}

std::vector<ChildResult> RunInChildren(size_t count, const std::function<int(size_t)>& body, int parallel,
                                       std::chrono::milliseconds timeout) {
    struct Running {
        pid_t pid;
        size_t index;
        Clock::time_point start;
    };
    std::vector<ChildResult> results(count);
    std::vector<Running> running;
    size_t next = 0;
    if (parallel < 1) parallel = 1;
    while (next < count || !running.empty()) {
        while (next < count && static_cast<int>(running.size()) < parallel) {
            size_t index = next++;
            pid_t pid = StartChild([&] { return body(index); });
            if (pid < 0) {
                // exited stays false, so ok() is false as well.
                results[index].code = -1;  // could not start: counts as a failure
                continue;
            }
            running.push_back({pid, index, Clock::now()});
        }
        bool reaped = false;
        for (size_t i = 0; i < running.size();) {
            Running& c = running[i];
            ChildResult& r = results[c.index];
            int status = 0;
            // Gives 0 while the child runs, its pid once it has ended, and a negative value on
            // error; an error leaves the result at its failing defaults.
            pid_t done = waitpid(c.pid, &status, WNOHANG);
            double seconds = std::chrono::duration<double>(Clock::now() - c.start).count();
            if (done == 0 && Clock::now() - c.start > timeout) {
                // The negative pid reaches the whole group; the second kill covers a child that
                // has not yet made its group.
                kill(-c.pid, SIGKILL);
                kill(c.pid, SIGKILL);
                waitpid(c.pid, &status, 0);
                r.timedOut = true;
                done = c.pid;
            }
            if (done == c.pid || done < 0) {
                if (done == c.pid && !r.timedOut) Finish(status, &r);
                r.seconds = seconds;
                running.erase(running.begin() + static_cast<ptrdiff_t>(i));
                reaped = true;
                // The erase moved the next child into slot i, so i stays.
                continue;
            }
            ++i;
        }
        // Sleeps only when no child ended, so a free slot is filled at once.
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return results;
}

}  // namespace tamsk::testing
