// Threads of this process right now. Header only, for tests with or
// without the test support library.
#pragma once

#include <filesystem>

namespace tamsk::testing {

inline int ThreadCount() {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace tamsk::testing
