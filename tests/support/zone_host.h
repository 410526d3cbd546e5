// The host's zone members as the mouse tests use them: zoneNo put,
// checkIsPolyCompleted and DeleteZone of the current zone. Where a member
// is not built yet (E_NOTIMPL) the same step is taken on the zone set
// directly, as the member takes it.
#pragma once

#include "platform/sync/sync.h"
#include "shell/control.h"

namespace tamsk::testing {

inline void PutZoneNo(CVeltro* c, LONG n) {
    if (c->put_zoneNo(n) != E_NOTIMPL) return;
    c->zoneNo = n;
    Lock lock(c->controlLock);  // a refused pair selection prompts into frameDC
    ZoneEditor& set = c->player.uiMode == 12 ? c->zoneEditorB : c->zoneEditorA;
    set.SelectZone(n, c->frameDC, &c->player);
}

inline LONG CheckIsPolyCompleted(CVeltro* c) {
    LONG v = -1;
    if (c->get_checkIsPolyCompleted(&v) == E_NOTIMPL) v = c->zoneEditorB.IsCurrentComplete();
    return v;
}

inline void DeleteCurrentZone(CVeltro* c) {
    if (c->put_DeleteZone(-1) != E_NOTIMPL) return;
    c->zoneEditorB.RemoveCurrent();
    c->zoneEditorB.SelectZone(0);
}

}  // namespace tamsk::testing
