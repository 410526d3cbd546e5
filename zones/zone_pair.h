// The two-zone pair of zoneEditorA: zone 1 (slot 0) drawn freely, zone 2
// (slot 1) grown from one edge of zone 1 on its far side, an arrow between
// their centroids.
//
// edgeState of the pair:
//
//   state | entered by                                | left by
//   ------+-------------------------------------------+----------------------------------------
//    -1   | construction, Init, Clear, RemoveCurrent;  | SelectZone(1), zone 1 complete -> 1;
//         | SelectZone(0) while 1                      | SetCurrentPoints on zone 2 -> 4
//     1   | SelectZone(1) from -1; a right release on  | a PickEdge hit -> 4; SelectZone(0) -> -1;
//         | a common-edge point of an open zone 2      | Init, Clear -> -1
//     4   | a PickEdge hit; SetCurrentPoints on zone 2 | a right release on a common-edge point
//         |                                            | of an open zone 2 -> 1; Init, Clear -> -1
//
// The operations are members of ZonePolygon and ZoneEditor (control/zone_model.h);
// this header names the texts the pair draws.
#pragma once

namespace tamsk {

inline constexpr char kCompleteFirstPrompt[] = "Please complete the First Polygon";
inline constexpr char kCompleteSecondPrompt[] = "Please complete the Second Polygon";
inline constexpr char kSelectEdgePrompt[] = "Please select the common edge from Zone 1";

}  // namespace tamsk
