// The routines of the read thread and of playback control, over the
// playback state of control/player_context.h.
#pragma once

#include <cstdint>
#include <string>

#include "control/player_context.h"
#include "media/onvif_metadata_stream.h"
#include "platform/sync/sync.h"

namespace tamsk {

struct ControlRecord;

// Play: arms playback of url (at most 511 bytes of it), sizes the frame
// buffer and starts the read thread. Returns 0 when started, 1 when the
// control was already playing (nothing changes) and -3 when the control has
// no window (playback stays armed until Stop).
int PlayStream(ControlRecord* control, const std::string& url);
// Stop: ends the read thread and, through it, the workers; releases the
// frame buffer, undoes the timer requests and clears the loaded editors.
// Returns 1 when it stopped a playback, 0 when nothing played.
int StopStream(ControlRecord* control);

// Wakes every pipeline thread waiting on the player's condition; called
// after a change to paused or stopRequested.
void WakePlayer(PlayerContext* player);
// While paused: waits until Pause 0, Stop or streamStop (null: none);
// true when streamStop is set.
bool WaitWhilePaused(PlayerContext* player, const ManualResetEvent* streamStop);
// Waits ms or until Stop; true when stopped.
bool WaitForStop(PlayerContext* player, uint32_t ms);

// The read thread's routine; the parameter is the PlayerContext.
uint32_t RunReadThread(void* param);
int OpenStream(PlayerContext* player);
int OpenDecoder(PlayerContext* player, int index);
void CloseStream(PlayerContext* player);
// Requests SendMsgToClient on the control's thread: code 1 "stopped",
// code 2 "FileErr".
void NotifyClient(PlayerContext* player, int code);
void NotifyClientText(PlayerContext* player, const char* text);

// True when url begins with prefix (case-sensitive).
bool UrlBeginsWith(const PlayerContext* player, const char* prefix);

}  // namespace tamsk
