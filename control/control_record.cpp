#include "control/control_record.h"

namespace tamsk {

ControlRecord::ControlRecord() {
    // The editors start empty; the constructor clears their loaded flags.
    zoneEditorA.active = 0;
    zoneEditorB.active = 0;
    rectEditor.loaded = 0;
    rectEditor.objtEnable = 0;
    player.owner = this;
}

}  // namespace tamsk
