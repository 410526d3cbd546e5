/*
 * Turns one raw debug line into a LogLine and masks an address inside a line. ClassifyLogLine
 * strips the line end, takes the source from the text before the first ": ", then reads the level
 * by case-sensitive substring search. ReplaceAll is independent of it and works on its own copy of
 * the line.
 */
#include "client/log_line.h"

#include <cctype>

#include "include/tamsk/tamsk.h"

namespace tamsk::client {

namespace {

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool IsSourceWord(const std::string& word) {
    // The length cap and the character test keep a sentence that contains ": " from being taken as
    // a source: "cannot open x: denied" has blanks before the colon, so its source becomes
    // "control".
    if (word.empty() || word.size() > 24) return false;
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

}  // namespace

LogLine ClassifyLogLine(const std::string& raw) {
    LogLine out;
    out.text = raw;
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r')) out.text.pop_back();
    size_t colon = out.text.find(": ");
    std::string word = colon == std::string::npos ? "" : out.text.substr(0, colon);
    out.source = IsSourceWord(word) ? word : "control";
    const std::string& t = out.text;
    // Failures of the stream, the files and the sound device.
    static const char* const kErrors[] = {"cannot ", "Cannot ", "failed", "Failed", " is refused", "Error", "error"};
    // What went otherwise than asked, but goes on.
    static const char* const kWarnings[] = {"was not used", "ReadPackets: ", "dropped", "invalid", "Invalid"};
    // What a user may want to see: streams opened, files written.
    static const char* const kInfo[] = {"opened ", "wrote ", "writing ", "Opening "};
    // The three passes run from mildest to gravest and each overwrites the level, so the gravest
    // match wins: "ReadPackets: read failed" becomes a warning, then an error.
    out.level = TAMSK_LOG_DEBUG;
    for (const char* w : kInfo)
        if (Contains(t, w)) out.level = TAMSK_LOG_INFO;
    for (const char* w : kWarnings)
        if (Contains(t, w)) out.level = TAMSK_LOG_WARNING;
    for (const char* w : kErrors)
        if (Contains(t, w)) out.level = TAMSK_LOG_ERROR;
    return out;
}

std::string ReplaceAll(std::string line, const std::string& url, const std::string& hidden) {
    // An empty url would match at every position and the loop below would never end.
    if (url.empty() || url == hidden) return line;
    // The search resumes behind the inserted text, so a hidden that itself contains url is not
    // replaced again.
    for (size_t at = line.find(url); at != std::string::npos; at = line.find(url, at + hidden.size()))
        line.replace(at, url.size(), hidden);
    return line;
}

}  // namespace tamsk::client
