// Included first by every header of the shell: the media pipeline, the
// rendering and the zone editor are built with TAMSK_BELOW_SHELL and reach
// the shell only through the hooks of the control record (control/).
#pragma once

#ifdef TAMSK_BELOW_SHELL
#error "control/, media/, render/ and zones/ work on the control record (control/control_record.h), never the shell"
#endif
