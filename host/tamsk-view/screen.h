// The viewer's own connection to the X display, beside the control's: it
// sizes the viewer's top-level window, takes it to full screen and back,
// shows and hides the controls' windows, and draws what the viewer puts
// over its tiles (their labels, the selection frame, the state of a
// camera without a picture). Xlib stays inside screen.cpp.
#pragma once

#include <string>
#include <vector>

#include "host/tamsk-view/rules.h"

namespace tamsk::view {

class Screen {
public:
    Screen() = default;
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Opens the display of DISPLAY and follows exposures and clicks on top.
    bool Open(unsigned long top);
    bool IsOpen() const { return display_ != nullptr; }
    void Close();

    void ScreenSize(int* w, int* h) const;
    void Resize(int w, int h);
    // The title in the window's name and its UTF-8 name.
    void SetTitle(const std::string& title);
    // Gives the keyboard back to the viewer's window (a click into a
    // control's window takes it there).
    void TakeKeyboard();
    // Maps or unmaps a control's window.
    void Show(unsigned long window, bool shown);
    // Full screen through the window manager when there is one; without
    // one, the window takes the screen's size itself, and its own back.
    void SetFullscreen(bool on);
    bool Fullscreen() const { return fullscreen_; }

    struct Click {
        int x = 0, y = 0;
        bool twice = false;  // the second press of a double click
    };
    // Presses on the top-level window (outside the controls) since the
    // last call; *exposed is set when a part of it must be drawn again.
    std::vector<Click> TakeClicks(bool* exposed);

    // Drawing on the top-level window.
    void Fill(const Box& b, unsigned long rgb);
    void Frame(const Box& b, int thickness, unsigned long rgb);
    // One line of text, centred in b (cut to fit).
    void Text(const Box& b, const std::string& text, unsigned long rgb);
    int TextHeight() const;
    void Flush();

private:
    struct Data;
    void* display_ = nullptr;
    Data* data_ = nullptr;
    unsigned long top_ = 0;
    bool fullscreen_ = false;
    int restore_[4] = {};
};

}  // namespace tamsk::view
