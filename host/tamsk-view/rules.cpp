/*
 * Works out where pictures go on a wall of cameras, how long to wait between attempts to play one,
 * and what the cameras are called, all as plain calculation on its arguments. For layout,
 * ChooseGrid picks the columns and rows, TileOf cuts out one tile, and FitPicture places a picture
 * inside it. For names, ParseWallText fills the entries and leaves missing names empty, and
 * NameCameras then completes them.
 */
#include "host/tamsk-view/rules.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tamsk::view {

void ChooseGrid(int count, int w, int h, int forcedCols, int forcedRows, int* cols, int* rows) {
    if (forcedCols > 0 && forcedRows > 0) {
        *cols = forcedCols;
        *rows = forcedRows;
        return;
    }
    // With 5 tiles, longSide stops at 3 (3 * 3 holds 5) and shortSide is 5 / 3 rounded up, 2: a
    // 3x2 grid, or 2x3 when h > w.
    if (count < 1) count = 1;
    int longSide = 1;
    while (longSide * longSide < count) ++longSide;
    int shortSide = (count + longSide - 1) / longSide;
    if (h > w) {
        *cols = shortSide;
        *rows = longSide;
    } else {
        *cols = longSide;
        *rows = shortSide;
    }
}

Box TileOf(const Box& area, int cols, int rows, int index) {
    if (cols < 1 || rows < 1) return area;
    const int col = index % cols, row = index / cols;
    const int tw = area.w / cols, th = area.h / rows;
    Box b{area.x + col * tw, area.y + row * th, tw, th};
    // An area 100 wide in 3 columns has tiles of 33; the last starts at 66 and takes 34, so no
    // strip is left unpainted.
    if (col == cols - 1) b.w = area.w - col * tw;
    if (row == rows - 1) b.h = area.h - row * th;
    return b;
}

Box FitPicture(const Box& area, int picW, int picH, bool stretch) {
    if (stretch || picW <= 0 || picH <= 0 || area.w <= 0 || area.h <= 0) return area;
    // Compared in 64 bits: which side limits the picture.
    const long long byWidth = static_cast<long long>(area.w) * picH, byHeight = static_cast<long long>(area.h) * picW;
    Box b = area;
    // Cross products compare the two shapes without fractions. A 640x480 picture in 1920x1080
    // gives 921600 against 691200, so height limits it: the width becomes 1440 and x moves in by
    // 240. The max keeps a very thin picture at least 1 pixel wide.
    if (byWidth > byHeight) {
        b.w = static_cast<int>(std::max(1LL, (byHeight + picH / 2) / picH));
        b.x = area.x + (area.w - b.w) / 2;
    } else if (byWidth < byHeight) {
        b.h = static_cast<int>(std::max(1LL, (byWidth + picW / 2) / picW));
        b.y = area.y + (area.h - b.h) / 2;
    }
    return b;
}

void ScaleToFit(int picW, int picH, int maxW, int maxH, int* w, int* h) {
    *w = *h = 0;
    if (picW <= 0 || picH <= 0 || maxW <= 0 || maxH <= 0) return;
    if (picW <= maxW && picH <= maxH) {
        *w = picW;
        *h = picH;
        return;
    }
    Box b = FitPicture(Box{0, 0, maxW, maxH}, picW, picH, false);
    *w = b.w;
    *h = b.h;
}

int RetryDelaySeconds(int attempt) {
    if (attempt <= 1) return 1;
    // Tested before the shift, which therefore never exceeds 4 places (attempt 5 gives 16).
    if (attempt > 5) return 30;
    return 1 << (attempt - 1);
}

// Entries read before a faulty line stay in *entries when this returns false, and *error is
// written only then.
bool ParseWallText(const std::string& text, std::vector<WallEntry>* entries, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    entries->clear();
    while (std::getline(in, line)) {
        // Skipped lines count too, so the number matches what an editor shows.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty() || w[0][0] == '#') continue;
        if (w.size() > 2) {
            *error = "line " + std::to_string(lineNo) + ": a line holds an address, or a name and an address";
            return false;
        }
        entries->push_back(w.size() == 1 ? WallEntry{"", w[0]} : WallEntry{w[0], w[1]});
    }
    return true;
}

namespace {

// A run of other characters becomes one '-', and none is kept at either end; text with nothing
// left becomes "camera".
std::string FolderSafe(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        bool keep = std::isalnum(c) || c == '.' || c == '_';
        if (keep) out += static_cast<char>(c);
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty() || out == "." || out == "..") out = "camera";
    return out;
}

}  // namespace

std::string CameraName(const std::string& url) {
    size_t scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    // An address without a scheme is taken as a file path.
    if (scheme == std::string::npos || url.compare(0, scheme, "file") == 0) {
        // A file: its own name.
        size_t slash = rest.find_last_of('/');
        if (slash != std::string::npos) rest.erase(0, slash + 1);
    } else {
        size_t end = rest.find_first_of("?#");
        if (end != std::string::npos) rest.erase(end);
        size_t authEnd = rest.find('/');
        // Only an '@' before the first '/' ends the user and password; one in the path stays part
        // of the name.
        size_t at = rest.rfind('@', authEnd == std::string::npos ? std::string::npos : authEnd);
        if (at != std::string::npos && (authEnd == std::string::npos || at < authEnd)) rest.erase(0, at + 1);
    }
    return FolderSafe(rest);
}

void NameCameras(std::vector<WallEntry>* entries) {
    std::vector<std::string> taken;
    for (WallEntry& e : *entries) {
        std::string base = e.name.empty() ? CameraName(e.url) : FolderSafe(e.name);
        std::string name = base;
        // Each candidate is checked against all names given so far: "cam-2", "cam", "cam" become
        // "cam-2", "cam", "cam-3". Earlier entries win, so order matters.
        for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
            name = base + "-" + std::to_string(n);
        taken.push_back(name);
        e.name = name;
    }
}

}  // namespace tamsk::view
