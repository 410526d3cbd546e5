// Included first by every header of the shell but the control record: the
// media pipeline, the rendering and the zone editor are built with
// TAMSK_BELOW_SHELL and reach the shell through the control record only.
#pragma once

#ifdef TAMSK_BELOW_SHELL
#error "media/, render/ and zones/ include the control record (shell/control_record.h), never the rest of the shell"
#endif
