// How a line of the control's debug channel is told to a host: its source
// (the word before the first ": ", such as "OpenStream" or "ffmpeg") and a
// level read from what the line says. Pure text rules, no state.
#pragma once

#include <string>

namespace tamsk::client {

struct LogLine {
    std::string text;    // without its line end
    std::string source;  // "control" when the line names none
    int level;           // TAMSK_LOG_*
};

LogLine ClassifyLogLine(const std::string& line);

// line with every copy of url replaced by hidden (the address without its
// password), so that a password given to Play never reaches a log event.
std::string ReplaceAll(std::string line, const std::string& url, const std::string& hidden);

}  // namespace tamsk::client
