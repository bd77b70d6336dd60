// The placement front: a ring of the last FRONT_RING placements measures how
// steady the motion is. The oldest frame of the ring is painted while the
// motion is steady and for FRONT_RING frames after; outside those stretches
// it is dropped before the first steady stretch and held back after it, to be
// painted once the motion is steady again.
#include "front.h"

#include <cstdlib>

#include "imglib_alloc.h"
#include "linebuild.h"

namespace {

// A placed frame waiting in the ring or in the deferred list. It owns its frame until drop frees
// it or paint_entry hands it to the builder. dx and dy are the step from the previous placement.
struct Entry {
    uint32_t *frame;
    int x, y;
    int dx, dy;
    Entry *prev, *next; // in the deferred list
};

struct Front {
    const ScanSettings *settings = nullptr;
    Entry *ring[FRONT_RING] = {};
    int inserted = 0;
    // Sums over the whole scan, not just the ring. The steps telescope, so the sums amount to the
    // latest position.
    int64_t sum_dx = 0, sum_dy = 0;
    int last_x = 0, last_y = 0;
    int countdown = 0;
    bool stable_seen = false;
    // Set by each steady placement, cleared when the deferred frames are painted.
    bool stable_mark = false;
    Entry *deferred = nullptr; // circular, oldest first
    int deferred_count = 0;
    int direction = 0;
    bool builder_started = false;
    bool placed = false;
    bool gap_before = false;
    bool gap_after = false;
};

Front front;
// Kept outside Front so that front_reset leaves the observer in place.
void (*paint_observer)(int, int) = nullptr;

void drop(Entry *e)
{
    if (!e)
        return;
    imglib_free(e->frame);
    imglib_free(e);
}

// The head's prev is the tail, so appending needs no walk and the list stays oldest first.
void defer(Entry *e)
{
    if (!front.deferred) {
        e->prev = e->next = e;
        front.deferred = e;
    } else {
        Entry *tail = front.deferred->prev;
        e->prev = tail;
        e->next = front.deferred;
        tail->next = e;
        front.deferred->prev = e;
    }
    ++front.deferred_count;
}

Entry *take_deferred()
{
    Entry *e = front.deferred;
    if (!e)
        return nullptr;
    if (e->next == e) {
        front.deferred = nullptr;
    } else {
        e->prev->next = e->next;
        e->next->prev = e->prev;
        front.deferred = e->next;
    }
    --front.deferred_count;
    return e;
}

void drop_deferred()
{
    while (Entry *e = take_deferred())
        drop(e);
}

void drop_ring()
{
    for (Entry *&e : front.ring) {
        drop(e);
        e = nullptr;
    }
}

// Paints an entry's frame; the entry goes.
int paint_entry(Entry *e)
{
    if (paint_observer)
        paint_observer(e->x, e->y);
    // The frame goes to the builder whatever code comes back; only the entry is freed here.
    const int code = builder_add_frame(e->frame, e->x, e->y);
    imglib_free(e);
    return code;
}

int start_builder()
{
    const int code = builder_start(front.settings, front.direction);
    if (code != SCAN_OK)
        return code;
    front.builder_started = true;
    if (front.gap_before) {
        builder_gap(false);
        front.gap_before = false;
    }
    return SCAN_OK;
}

void front_reset()
{
    // The entries must go before the assignment, which would overwrite the last pointers to them.
    drop_ring();
    drop_deferred();
    front = Front{};
}

} // namespace

int front_start(ScanSettings *settings)
{
    front_reset();
    builder_discard();
    front.settings = settings;
    front.direction = settings->horizontal_scan ? 1 : 0;
    return SCAN_OK;
}

int front_place(uint32_t *frame, int x, int y)
{
    // Null settings mean the front is not started, which is also the case after a finish or
    // discard.
    if (!front.settings) {
        imglib_free(frame);
        return SCAN_NOT_READY;
    }
    Entry *e = static_cast<Entry *>(imglib_alloc(sizeof(Entry)));
    if (!e) {
        imglib_free(frame);
        return SCAN_OUT_OF_MEMORY;
    }
    front.placed = true;
    front.gap_after = false;
    *e = Entry{frame, x, y, int(int64_t{x} - front.last_x), int(int64_t{y} - front.last_y), nullptr, nullptr};
    front.sum_dx += e->dx;
    front.sum_dy += e->dy;
    front.last_x = x;
    front.last_y = y;
    const int slot = front.inserted % FRONT_RING;
    // The slot to be overwritten holds the placement made FRONT_RING calls earlier, so painting
    // trails placing by five frames.
    Entry *oldest = front.ring[slot];
    front.ring[slot] = e;
    ++front.inserted;
    // The first step is measured from (0, 0) and is no real motion. By the sixth placement it has
    // left the ring, so it never enters the measure below.
    if (front.inserted <= FRONT_RING)
        return SCAN_OK;

    int64_t sx = 0, sy = 0, sxx = 0, syy = 0;
    for (const Entry *r : front.ring) {
        sx += r->dx;
        sy += r->dy;
        sxx += int64_t{r->dx} * r->dx;
        syy += int64_t{r->dy} * r->dy;
    }
    // Product of the scaled variances of dx and dy. With dx 10, 10, 10, 10, 15 the first factor is
    // 5 * 625 - 55 * 55 = 100. With dy 0, 0, 0, 0, 10 the second is 5 * 100 - 10 * 10 = 400, and
    // 40000 is not steady; a last dy of 1 gives 4, and 400 is.
    const int64_t steadiness = (FRONT_RING * sxx - sx * sx) * (FRONT_RING * syy - sy * sy);
    if (steadiness < FRONT_STABLE_BELOW) {
        front.stable_seen = front.stable_mark = true;
        // The ring now holds the five frames just measured as steady. The countdown lets these
        // five be painted as they are pushed out, even if the motion turns unsteady at once.
        front.countdown = FRONT_RING;
    } else if (front.countdown > 0) {
        --front.countdown;
    } else {
        if (front.stable_seen)
            defer(oldest);
        else
            drop(oldest);
        return SCAN_OK;
    }

    // Decided once, when the first frame is about to be painted: 1 if the position lies further
    // out in y than in x, else 2, ties included.
    if (front.direction == 0)
        front.direction = std::llabs(front.sum_dy) > std::llabs(front.sum_dx) ? 1 : 2;
    if (!front.builder_started) {
        if (const int code = start_builder()) {
            drop(oldest);
            return code;
        }
    }
    // Deferred frames are older than the one leaving the ring, so they are painted first to keep
    // placement order.
    if (front.stable_mark && front.deferred) {
        front.stable_mark = false;
        while (Entry *d = take_deferred()) {
            if (const int code = paint_entry(d)) {
                drop_deferred();
                drop(oldest);
                return code;
            }
        }
    }
    return paint_entry(oldest);
}

void front_gap(void)
{
    if (front.placed)
        front.gap_after = true;
    else
        front.gap_before = true;
}

int front_finish(ScanResult *result)
{
    if (!front.settings)
        return SCAN_NOT_READY;
    // A scan too short or too unsteady to paint anything starts the builder only here, possibly
    // with direction still 0.
    if (!front.builder_started && start_builder() != SCAN_OK) {
        front_reset();
        return SCAN_OUT_OF_MEMORY;
    }
    int code = SCAN_OK;
    auto paint_or_drop = [&](Entry *e) {
        if (code == SCAN_OK)
            code = paint_entry(e);
        else
            drop(e);
    };
    // Frames are still deferred only if the motion never became steady again. The oldest five are
    // painted, and the rest go together with the ring.
    if (front.deferred) {
        for (int i = 0; i < FRONT_RING && front.deferred; ++i)
            paint_or_drop(take_deferred());
        drop_deferred();
        drop_ring();
    }
    const bool few = front.inserted <= FRONT_RING;
    // Once the ring has wrapped, the next slot to overwrite is the oldest: after 7 placements that
    // is slot 2, and the order is 2, 3, 4, 0, 1.
    const int oldest = few ? 0 : front.inserted % FRONT_RING;
    for (int k = 0; k < FRONT_RING; ++k) {
        Entry *&e = front.ring[(oldest + k) % FRONT_RING];
        if (!e)
            continue;
        // A short scan is painted whole, without a steadiness test. Otherwise the countdown covers
        // just the frames that were in the ring at the last steady placement.
        if (few || front.countdown > 0) {
            if (!few)
                --front.countdown;
            paint_or_drop(e);
        } else {
            drop(e);
        }
        e = nullptr;
    }
    // Must precede front_reset, which clears the flag.
    if (front.gap_after)
        builder_gap(true);
    front_reset();
    if (code != SCAN_OK) {
        builder_discard();
        return code;
    }
    return builder_finish(result);
}

void front_discard(void)
{
    front_reset();
    builder_discard();
}

FrontView front_view(void)
{
    return {front.inserted,       front.countdown, front.stable_seen,
            front.deferred_count, front.direction, front.builder_started};
}

void front_set_paint_observer(void (*observer)(int x, int y))
{
    paint_observer = observer;
}
