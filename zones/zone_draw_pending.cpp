// Zone drawing not built yet: both steps draw nothing until it lands.
#include "zones/zone_draw.h"

namespace tamsk {

void PaintPairZones(ControlRecord&) {}
void PaintMultiZones(ControlRecord&) {}

}  // namespace tamsk
