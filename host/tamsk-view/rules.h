// The viewer's pure rules: how a wall is laid out, how a picture keeps its
// shape, how long a camera that failed waits before it is played again,
// and how a wall file and a camera's name are read. No window, no control.
#pragma once

#include <string>
#include <vector>

namespace tamsk::view {

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

// Columns and rows for count tiles in a window of w x h: the squarest grid
// that holds them, with more columns than rows in a landscape window (1,
// 2x1, 2x2, 3x2, 3x3, 4x3, 4x4, ...) and the other way round in a portrait
// one. forcedCols and forcedRows, when both are above 0, win.
void ChooseGrid(int count, int w, int h, int forcedCols, int forcedRows, int* cols, int* rows);

// Tile index of a grid of cols x rows over area, filled row by row; the
// last row and column take the pixels left over by the division.
Box TileOf(const Box& area, int cols, int rows, int index);

// The largest box of the picture's shape (picW x picH) inside area,
// centred; area itself when the shape is unknown or stretch is asked for.
Box FitPicture(const Box& area, int picW, int picH, bool stretch);

// A size of the picture's shape that fits in maxW x maxH (it is never made
// larger than the picture itself); 0 x 0 for an unknown picture.
void ScaleToFit(int picW, int picH, int maxW, int maxH, int* w, int* h);

// Seconds before the n-th attempt (1, 2, ...) to play a camera again:
// 1, 2, 4, 8, 16, then 30 each time.
int RetryDelaySeconds(int attempt);

// One camera of a wall: its name and its address.
struct WallEntry {
    std::string name;  // empty: made from the address
    std::string url;
};

// A wall file: one address a line, or "NAME URL"; blank lines and lines
// starting with # are skipped. False with *error ("line 3: ...") when a
// line holds more than two words.
bool ParseWallText(const std::string& text, std::vector<WallEntry>* entries, std::string* error);

// A camera's name from its address: host and path, without scheme, user,
// password or query, with every character other than a letter, a digit, '.'
// or '_' turned into '-' ("rtsp://u:p@cam1:554/live/main" gives
// "cam1-554-live-main"; a file gives its name without its folders). Never
// empty, never "." or "..": a folder may be made of it.
std::string CameraName(const std::string& url);

// Gives every entry a name (CameraName for those without), unique among
// them (a second "cam" becomes "cam-2"), and safe as a folder name.
void NameCameras(std::vector<WallEntry>* entries);

}  // namespace tamsk::view
