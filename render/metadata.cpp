// The metadata boxes and tracks. The records are module-wide and have a lock
// of their own: a feed (any thread) replaces them under it, and a paint
// converts and consumes the ones it draws under it, drawing its copy after
// it has let go.
#include "render/metadata.h"

#include <atomic>
#include <mutex>

#include "control/control_record.h"
#include "control/exchange_text.h"
#include "control/style.h"
#include "render/overlays.h"

namespace tamsk {

namespace {

// There is one store for the whole module, so controls share it: records consumed by one control's
// paint are gone for the others.
struct MetadataStore {
    std::mutex lock;
    PendingMetadata records{};  // under lock
};

// The static is built at the first call, and the language makes other threads wait until that is
// done.
MetadataStore& Store() {
    static MetadataStore store;
    return store;
}

// A null array or a negative count becomes zero records, so such a feed empties that kind instead
// of failing.
int CapCount(const void* records, int count) {
    if (!records || count < 0) return 0;
    return count > kMetaRecordCapacity ? kMetaRecordCapacity : count;
}

void Scale(int32_t (&v)[4], int32_t w, int32_t h) { ScaleMetaRecord(v, w, h); }

// Atomic because a feed on one thread may read it while another thread sets it.
std::atomic<MetadataFeedWatcher> feedWatcher{nullptr};

}  // namespace

void FeedMetadata(const MetaBox* boxes, int boxCount, const MetaTrack* tracks, int trackCount) {
    boxCount = CapCount(boxes, boxCount);
    trackCount = CapCount(tracks, trackCount);
    MetadataStore& store = Store();
    {
        std::lock_guard<std::mutex> hold(store.lock);
        // Slots beyond the new count keep their old contents, so readers must go by the counts,
        // which change under the same lock.
        for (int i = 0; i < boxCount; ++i) store.records.boxes[i] = boxes[i];
        for (int i = 0; i < trackCount; ++i) store.records.tracks[i] = tracks[i];
        store.records.boxCount = boxCount;
        store.records.trackCount = trackCount;
    }
    // Loaded once, so the pointer tested is the pointer called even if it is changed in between.
    // With the lock released, a watcher may call PeekMetadata, which would otherwise block on the
    // same mutex. It gets the caller's arrays with the capped counts.
    if (MetadataFeedWatcher watcher = feedWatcher.load()) watcher(boxes, boxCount, tracks, trackCount);
}

void WatchMetadataFeed(MetadataFeedWatcher watcher) { feedWatcher = watcher; }

PendingMetadata PeekMetadata() {
    MetadataStore& store = Store();
    std::lock_guard<std::mutex> hold(store.lock);
    // The returned copy is made before hold is destroyed, so the whole of it is taken under the
    // lock.
    return store.records;
}

void ScaleMetaRecord(int32_t values[4], int32_t w, int32_t h) {
    // Multiplying before dividing keeps the fraction of a percent step, and 64 bits hold the
    // product. In a 640 x 480 frame, {25, 50, 10, 20} becomes {160, 240, 64, 96}.
    for (int i = 0; i < 4; ++i) values[i] = SaturateToInt32(int64_t{values[i]} * (i % 2 == 0 ? w : h) / 100);
}

void SetMetadataInfo(PlayerContext& player, int32_t boxes, int32_t centroids, int32_t extra) {
    // Stored unchecked; DrawMetadataOverlay takes 1 alone as on for boxes and centroids.
    player.boundingBoxEnabled = boxes;
    player.centroidEnabled = centroids;
    player.metadataInfoExtra = extra;
}

void SetObjtEnable(RectEditor& editor, int32_t value) {
    if (value == 0 || value == 1) editor.objtEnable = value;
}

void DrawMetadataOverlay(ControlRecord& control, HDC dc, int32_t w, int32_t h) {
    const PlayerContext& player = control.player;
    // Take what this paint draws: boxes only while objtEnable is 1 (they
    // wait otherwise), tracks always; converted to pixels and consumed.
    PendingMetadata take{};
    {
        MetadataStore& store = Store();
        std::lock_guard<std::mutex> hold(store.lock);
        PendingMetadata& rec = store.records;
        if (rec.boxCount > 0 && control.rectEditor.objtEnable == 1) {
            if (player.boundingBoxEnabled == 1) {
                for (int i = 0; i < rec.boxCount; ++i) {
                    int32_t v[4] = {rec.boxes[i].x, rec.boxes[i].y, rec.boxes[i].w, rec.boxes[i].h};
                    Scale(v, w, h);
                    rec.boxes[i] = {v[0], v[1], v[2], v[3]};
                }
                take.boxCount = rec.boxCount;
                for (int i = 0; i < rec.boxCount; ++i) take.boxes[i] = rec.boxes[i];
            }
            // Also reached when boundingBoxEnabled is not 1: the boxes are then dropped undrawn.
            // Where they were scaled in place, clearing the count under this same lock keeps a
            // later paint from scaling pixels as if they were percent.
            rec.boxCount = 0;
        }
        if (rec.trackCount > 0) {
            for (int i = 0; i < rec.trackCount; ++i) {
                int32_t v[4] = {rec.tracks[i].x, rec.tracks[i].y, rec.tracks[i].x2, rec.tracks[i].y2};
                Scale(v, w, h);
                rec.tracks[i] = {v[0], v[1], v[2], v[3]};
            }
            if (player.centroidEnabled == 1) {
                take.trackCount = rec.trackCount;
                for (int i = 0; i < rec.trackCount; ++i) take.tracks[i] = rec.tracks[i];
            }
            // Tracks are used up even when centroidEnabled keeps them from being drawn.
            rec.trackCount = 0;
        }
    }

    if (take.boxCount > 0) {
        DrawStep step(dc);
        step.HollowBrush();
        step.UsePen(step.Pen(PS_SOLID, 1, ColorOf(player.rectColor)));
        for (int i = 0; i < take.boxCount; ++i) {
            const MetaBox& b = take.boxes[i];
            // Turns position and size into opposite corners. The sums are made in 64 bits because
            // scaled values can lie at the 32-bit limits.
            DrawBox(dc, b.x, b.y, int64_t{b.x} + b.w, int64_t{b.y} + b.h);
        }
    }
    if (take.trackCount > 0) {
        DrawStep step(dc);
        // Both pens are made once and then switched for each track, circles with one and the arrow
        // with the other.
        HPEN centroidPen = step.Pen(PS_SOLID, 1, ColorOf(player.centroidColor));
        HPEN velocityPen = step.Pen(PS_SOLID, 1, ColorOf(player.velocityColor));
        // The circles are outlines: the layer's own hollow brush, not
        // whatever the surface held.
        step.HollowBrush();
        for (int i = 0; i < take.trackCount; ++i) {
            const MetaTrack& t = take.tracks[i];
            step.UsePen(centroidPen);
            // Two circles around the track's first point, 2 and 4 pixels in radius.
            DrawEllipseBox(dc, int64_t{t.x} - 2, int64_t{t.y} - 2, int64_t{t.x} + 2, int64_t{t.y} + 2);
            DrawEllipseBox(dc, int64_t{t.x} - 4, int64_t{t.y} - 4, int64_t{t.x} + 4, int64_t{t.y} + 4);
            step.UsePen(velocityPen);
            MoveToEx(dc, t.x, t.y, nullptr);
            LineTo(dc, t.x2, t.y2);
            // The head sits at (x2, y2), so the arrow points away from the circles.
            const ArrowBarbs barbs = ArrowHead({t.x2, t.y2}, {t.x, t.y});
            MoveToEx(dc, t.x2, t.y2, nullptr);
            LineTo(dc, barbs.e1.x, barbs.e1.y);
            // Back to the tip, since the first barb left the current position at its far end.
            MoveToEx(dc, t.x2, t.y2, nullptr);
            LineTo(dc, barbs.e2.x, barbs.e2.y);
        }
    }
}

}  // namespace tamsk
