// Streams and storages in memory: what a host hands a control to save
// into and load from when no file is involved, and what tests use.
#pragma once

#include "platform/com/ole.h"

namespace tamsk {

// An empty growable stream, positioned at 0, with one reference.
HRESULT CreateMemoryStream(IStream** out);
// An empty storage that holds named streams (created, opened, destroyed
// and enumerated by name; sub-storages are not offered), one reference.
// Streams opened from it share its bytes.
HRESULT CreateMemoryStorage(IStorage** out);

}  // namespace tamsk
