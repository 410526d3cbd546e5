#include "shell/events.h"

namespace tamsk {

EventSource::EventSource(CVeltro* owner) : owner_(owner) {}
EventSource::~EventSource() = default;
IConnectionPointContainer* EventSource::Container() { return nullptr; }
void EventSource::FireRegionCompleted(LONG, const char*) {}
void EventSource::FireSendMsgToClient(const char*) {}
void EventSource::RequestSendMsgToClient(const char*) {}
void EventSource::DeliverPending() {}
void EventSource::DropPending() {}

}  // namespace tamsk
