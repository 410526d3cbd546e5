// The control's event source: the connection-point container with its two
// points (IPropertyNotifySink, never used to notify, and _IVeltroEvents),
// the fire operations, and the hand-over of SendMsgToClient requests from
// the read thread to the control's thread.
#pragma once

#include "shell/shell_only.h"

#include <cstdint>

#include "platform/com/com.h"
#include "platform/window/window.h"

namespace tamsk {

class CVeltro;

// Posted to the control's window when a SendMsgToClient request waits.
constexpr UINT WM_TAMSK_NOTIFY = WM_APP + 1;

class EventSource {
public:
    explicit EventSource(CVeltro* owner);
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // The container interface of the control (no reference added).
    IConnectionPointContainer* Container();

    // Control's thread.
    void FireRegionCompleted(LONG zoneNo, const char* text);
    void FireSendMsgToClient(const char* text);

    // Any thread: hands a copy of text to the control's thread, which fires
    // SendMsgToClient with it; never waits.
    void RequestSendMsgToClient(const char* text);
    // Control's thread: fires every request handed over so far.
    void DeliverPending();
    // Drops requests still on their way (the window is gone).
    void DropPending();

private:
    struct Impl;  // the container, its two points and the hand-over list
    CVeltro* owner_;
    Impl* impl_;
};

}  // namespace tamsk
