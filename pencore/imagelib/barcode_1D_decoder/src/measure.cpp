// Measuring and matching for the barcode process thread: scan angle by
// projection, bar edges of the projection profile, matching the edges of
// consecutive frames, choosing a consistent track and merging it into one
// edge sequence. Integer arithmetic throughout: 16.16 sines and cosines,
// positions in 1/4096 pixel.
#include "cbarcode.h"

#include "imglib_alloc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Built on first use and then shared. Values are 16.16 fixed point, so 90 degrees holds 65536.
const std::array<int, 360> &sine_table()
{
    static const std::array<int, 360> table = [] {
        std::array<int, 360> t{};
        for (int d = 0; d < 360; ++d)
            t[d] = static_cast<int>(std::lround(std::sin(d * M_PI / 180.0) * 65536.0));
        return t;
    }();
    return table;
}

// The remainder of a negative number is negative in C++, so 360 is added before the second
// remainder: -45 becomes 315.
int table_index(int degrees)
{
    return ((degrees % 360) + 360) % 360;
}

// Adds one pixel's weight of 16 to the two bins around its position along.
inline void accumulate(int *histogram, int64_t along, int64_t across, int band)
{
    // Only pixels within band of the centre line, measured across the scan direction, count
    // towards the profile.
    const int64_t a = across >> 16;
    if (a < -band || a > band)
        return;
    // The histogram pointer stands at bin 0 in the middle of its storage, so negative bins are
    // valid down to BARCODE_HIST_MIN.
    const int64_t bin = along >> 16;
    // Four bits of the fraction split the weight. At 3.25 f is 4, so bin 3 gets 12 and bin 4 gets
    // 4; at -0.25 the shift rounds down to bin -1 with f = 12, so bin -1 gets 4 and bin 0 gets 12.
    const int f = static_cast<int>((along >> 12) & 15);
    if (bin >= BARCODE_HIST_MIN && bin <= BARCODE_HIST_MAX)
        histogram[bin] += 16 - f;
    if (bin + 1 >= BARCODE_HIST_MIN && bin + 1 <= BARCODE_HIST_MAX)
        histogram[bin + 1] += f;
}

inline int hist_at(const int *histogram, int64_t bin)
{
    return (bin < BARCODE_HIST_MIN || bin > BARCODE_HIST_MAX) ? 0 : histogram[bin];
}

// Clamps to the largest value instead of wrapping, so a huge product cannot come out as a small
// cost in findBest.
uint64_t saturating_mul(uint64_t a, uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// Negates in unsigned arithmetic, which is defined even for the smallest int64_t.
uint64_t magnitude(int64_t v)
{
    return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
}

} // namespace

int barcode_sin(int degrees)
{
    return sine_table()[table_index(degrees)];
}

int barcode_cos(int degrees)
{
    return sine_table()[table_index(degrees + 90)];
}

// Projects the set pixels of a one-bit image, lowest bit of each byte first and rows packed
// without padding, onto the scan direction. The cosine terms have the opposite sign to those in
// projectRuns, so the two sets of formulas cannot be exchanged.
void projectBits(int *histogram, const barcode_frame *frame, int s, int c, int band, int width, int height)
{
    const uint8_t *data = barcode_frame_data(frame);
    // The bits the record holds: never read past its data.
    const int64_t pixels = std::min<int64_t>(int64_t(width) * height, int64_t(frame->len) * 8);
    const int64_t A = (-int64_t(width)) >> 1;
    const int64_t B = int64_t(height) >> 1;
    int64_t index = 0;
    for (int64_t y = 0; y < height && index < pixels; ++y) {
        // Coordinates are taken from the image centre, with x counted from 1. Moving one pixel
        // right changes them by s and -c, so the inner loop needs no multiplication.
        int64_t along = s * (1 + A) - c * (y - B);
        int64_t across = s * (B - y) - c * (1 + A);
        for (int64_t x = 1; x <= width && index < pixels; ++x, ++index) {
            if ((data[index >> 3] >> (index & 7)) & 1)
                accumulate(histogram, along, across, band);
            along += s;
            across -= c;
        }
    }
}

// Projects the counted runs of a run-length image. Each nibble, low one first, is a run length,
// and runs carry on across row ends. The caller clears the histogram, since pixels are only added.
void projectRuns(int *histogram, const barcode_frame *frame, int s, int c, int band, int width, int height)
{
    const uint8_t *data = barcode_frame_data(frame);
    const int64_t pixels = int64_t(width) * height;
    const int64_t A = (-int64_t(width)) >> 1;
    const int64_t B = int64_t(height) >> 1;
    int64_t position = 0;
    bool counted = true;
    const uint32_t nibbles = frame->len * 2;
    for (uint32_t i = 0; i < nibbles && position < pixels; ++i) {
        const int run = (data[i >> 1] >> ((i & 1) * 4)) & 15;
        // Runs that reach past the image are cut at its last pixel, which also keeps y within the
        // height.
        const int64_t end = std::min<int64_t>(position + run, pixels);
        if (counted && position < end) {
            int64_t y = position / width;
            int64_t x = position % width + 1;
            int64_t along = s * (x + A) + c * (y - B);
            int64_t across = s * (B - y) + c * (x + A);
            for (int64_t p = position; p < end; ++p) {
                accumulate(histogram, along, across, band);
                // The run goes on in the next row, so both coordinates are worked out anew there.
                if (++x > width) {
                    x = 1;
                    ++y;
                    along = s * (x + A) + c * (y - B);
                    across = s * (B - y) + c * (x + A);
                } else {
                    along += s;
                    across += c;
                }
            }
        }
        position = end;
        // A nibble of 15 means the run continues in the next one: 20 pixels are 15, 5, and exactly
        // 15 are 15, 0. Any other value ends the run and switches between counted and skipped
        // pixels.
        if (run != 15)
            counted = !counted;
    }
}

// Tries the angles around *angle and keeps the one with the sharpest profile. On return *best
// points to that profile and *angle holds its angle. The two buffers may have changed places, so
// the caller must go on with the updated pointers. If no angle could be tried, the result is -1
// and *best is untouched.
int64_t findAngle(int *angle, int range, int step, int **working, int **best, const barcode_frame *frame, int band,
                  int width, int height)
{
    int64_t best_score = -1;
    int best_angle = *angle;
    if (step < 1)
        step = 1;
    for (int h = *angle - range; h <= *angle + range; h += step) {
        // Leaves out the diagonals, such as -45, 45 and 135 degrees.
        if ((h + 45) % 90 == 0)
            continue;
        const int s = barcode_sin(h);
        const int c = barcode_cos(h);
        int *histogram = *working;
        std::fill(histogram + BARCODE_HIST_MIN, histogram + BARCODE_HIST_MAX + 1, 0);
        switch (frame->feed_format) {
        case BARCODE_FEED_BITS:
            projectBits(histogram, frame, s, c, band, width, height);
            break;
        case BARCODE_FEED_RUNS:
            projectRuns(histogram, frame, s, c, band, width, height);
            break;
        case BARCODE_FEED_HISTOGRAM:
            dbg_print("Not implemented function: Histogram\n");
            break;
        default:
            dbg_print("Unknown FeedFormat\n");
            break;
        }
        // The score sums the squared steps between neighbouring bins from -40 to 40. Bars lined up
        // with the projection give steep steps, while a skewed angle smears them and scores less.
        int64_t score = 0;
        for (int b = -40; b <= 39; ++b) {
            int64_t d = int64_t(histogram[b]) - histogram[b + 1];
            if (frame->feed_format == BARCODE_FEED_HISTOGRAM)
                d >>= 5;
            score += d * d;
        }
        // Strictly greater, so of equal scores the first angle tried, the lowest, wins. Swapping
        // the pointers saves copying the profile, and the next round clears the other buffer.
        if (score > best_score) {
            best_score = score;
            best_angle = h;
            std::swap(*working, *best);
        }
    }
    *angle = best_angle;
    dbg_print("angle: %d, da: %d max_sum: %lld\n", best_angle, range, static_cast<long long>(best_score));
    return best_score;
}

// Finds the bar edges of one profile and stores them in table[j - 1] as a block: edge count, kind
// of the first edge (1 rising, 0 falling), then positions in 1/4096 pixel counted from bin -half.
// Returns 0, or 1 when the allocation fails, in which case the table entry is not changed. The
// table holds the block afterwards.
int createBars(int **table, const int *histogram, int j, int threshold, int length, int half)
{
    // Derivative of the profile: D[k] for the bins -half .. half-1; 0 outside.
    auto D = [&](int64_t k) -> int64_t {
        if (k < 0 || k >= 2 * int64_t(half))
            return 0;
        const int64_t b = k - half;
        return int64_t(hist_at(histogram, b + 1)) - hist_at(histogram, b);
    };
    int rising[BARCODE_MAX_EDGES_PER_KIND];
    int falling[BARCODE_MAX_EDGES_PER_KIND];
    int nr = 0;
    int nf = 0;
    // Outside the histogram's bins the derivative is 0 and holds no edge.
    const int64_t last = std::min<int64_t>(int64_t(length) - 2, int64_t(half) + BARCODE_HIST_MAX + 1);
    for (int64_t p = std::max<int64_t>(1, int64_t(half) + BARCODE_HIST_MIN - 2); p <= last; ++p) {
        const int64_t d0 = D(p - 1), d1 = D(p), d2 = D(p + 1);
        // The comparison is loose on the left and strict on the right, so a flat top gives one
        // edge, at its last bin: in 2, 5, 5, 1 only the second 5 counts. Edges beyond the array
        // size are dropped.
        if (d1 >= d0 && d1 > d2 && d1 > threshold) {
            if (nr < BARCODE_MAX_EDGES_PER_KIND)
                rising[nr++] = static_cast<int>(p);
        } else if (d1 <= d0 && d1 < d2 && d1 < -int64_t(threshold)) {
            if (nf < BARCODE_MAX_EDGES_PER_KIND)
                falling[nf++] = static_cast<int>(p);
        }
    }

    int merged[2 * BARCODE_MAX_EDGES_PER_KIND];
    int n = 0;
    int kind = 0;
    // Merges both lists into strictly alternating kinds, which spotNMatch needs for its parity
    // rule. Rising 5, 8, 20 with falling 12 becomes 5, 12, 20: 8 is skipped because it comes
    // before 12.
    if (nr > 0 && nf > 0) {
        const int *lists[2] = {falling, rising};
        const int counts[2] = {nf, nr};
        int at[2] = {0, 0};
        int cur = rising[0] < falling[0] ? 1 : 0;
        kind = cur;
        for (;;) {
            const int other = 1 - cur;
            merged[n++] = lists[cur][at[cur]];
            ++at[cur];
            // Of a run of edges of one kind only the first is kept.
            while (at[cur] < counts[cur] && lists[cur][at[cur]] < lists[other][at[other]])
                ++at[cur];
            // With one list used up, only one more edge of the other kind can alternate, so the
            // rest is dropped. This also keeps both indexes valid at the top of the loop.
            if (at[cur] >= counts[cur]) {
                merged[n++] = lists[other][at[other]];
                break;
            }
            cur = other;
        }
    } else if (nr > 0) {
        // With a single kind nothing can alternate, so one edge is kept.
        merged[n++] = rising[0];
        kind = 1;
    } else if (nf > 0) {
        merged[n++] = falling[0];
        kind = 0;
    }

    // Two extra places hold the count and the kind, so a profile without edges still gets a valid
    // block.
    int *bars = static_cast<int *>(imglib_alloc(sizeof(int) * size_t(n + 2)));
    if (!bars) {
        dbg_print(nr > 0 && nf > 0 ? "Failed to malloc bars\n" : "Failed to allocate bars!!!!");
        return 1;
    }
    bars[0] = n;
    bars[1] = kind;
    for (int i = 0; i < n; ++i) {
        const int64_t p = merged[i];
        const int64_t dm = D(p - 1), d0 = D(p), dp = D(p + 1);
        // Vertex of the parabola through the three derivative values; the
        // divisor is not 0 at a strict extremum.
        const int64_t divisor = dm + dp - 2 * d0;
        // For derivatives 10, 20, 16 the divisor is 26 - 40 = -14 and the offset -3 * 4096 / -14 =
        // 877, about 0.21 pixel towards the larger neighbour.
        const int64_t offset = divisor != 0 ? (((dm - dp) / 2) * 4096) / divisor : 0;
        bars[2 + i] = static_cast<int>(p * 4096 + offset);
    }
    table[j - 1] = bars;
    return 0;
}

namespace {

// One way to lay the current frame on the one before: edge k of the current frame meets edge k +
// shift of the previous one. The displacement is in whole pixels.
struct Candidate {
    uint32_t cost;
    int shift;
    int displacement;
};

// The candidates so far, cheapest first; a new one goes before the first
// whose cost is not smaller. Only the first eight can ever be returned.
struct CandidateList {
    Candidate items[BARCODE_MAX_CANDIDATES];
    int n = 0;
    void insert(const Candidate &c)
    {
        int at = 0;
        while (at < n && items[at].cost < c.cost)
            ++at;
        if (at >= BARCODE_MAX_CANDIDATES)
            return;
        // In a full list the last and dearest entry falls out; otherwise the list grows by one.
        const int keep = std::min(n, BARCODE_MAX_CANDIDATES - 1);
        for (int i = keep; i > at; --i)
            items[i] = items[i - 1];
        items[at] = c;
        n = keep + 1;
    }
};

} // namespace

// Lists the plausible alignments of frame j - 1 with frame j - 2 of the table, cheapest first, and
// returns their number. On success the caller owns *offs; on 0 it is null. The output arrays need
// room for BARCODE_MAX_CANDIDATES entries, and j must be at least 2.
int spotNMatch(int **table, int *displacements, int j, int **offs, int length, uint32_t *costs)
{
    *offs = nullptr;
    const int *Pb = table[j - 2];
    const int *Cb = table[j - 1];
    const int nP = bars_count(Pb);
    const int nC = bars_count(Cb);
    const int *P = bars_positions(Pb);
    const int *C = bars_positions(Cb);
    if (nP == 0 || nC == 0)
        return 0;
    int *offsets = static_cast<int *>(imglib_alloc(sizeof(int) * BARCODE_MAX_CANDIDATES));
    if (!offsets) {
        dbg_print("Failed to malloc *offs\n");
        return 0;
    }
    const int64_t span = int64_t(length) * 4096;
    const int64_t tol = span / 8;
    // Paired edges are of one kind: the shift's parity follows the kinds.
    const int parity = bars_kind(Pb) != bars_kind(Cb) ? 1 : 0;
    CandidateList list;

    auto evaluate = [&](int shift, int fp, int fc, int m, bool cBefore) {
        // The offset between the first paired edges places one view over the other. The ranges
        // below are the overlap in each frame's own coordinates: with an offset of 100, P is seen
        // from 100 to span and C from 0 to span - 100. Paired edges must lie inside it.
        const int64_t o = int64_t(P[fp]) - C[fc];
        const int64_t pLo = std::max<int64_t>(0, o), pHi = std::min<int64_t>(span, span + o);
        const int64_t cLo = std::max<int64_t>(0, -o), cHi = std::min<int64_t>(span, span - o);
        const int lp = fp + m - 1, lc = fc + m - 1;
        if (!(P[fp] > pLo && P[lp] < pHi && C[fc] > cLo && C[lc] < cHi))
            return;
        // An unpaired edge well inside the other frame's view.
        if (lp + 1 < nP && P[lp + 1] < pHi - tol)
            return;
        // For shifts up to 0 the edges left over in front belong to C, otherwise to P. A leftover
        // edge is tolerated only within an eighth of the view from the border of the overlap.
        if (cBefore ? (fc >= 1 && C[fc - 1] > cLo + tol) : (fp >= 1 && P[fp - 1] > pLo + tol))
            return;
        if (lc + 1 < nC && C[lc + 1] < cHi - tol)
            return;
        uint64_t cost;
        // A single pair has no spacing to compare, so it gets the highest cost still accepted and
        // ranks behind better-supported alignments.
        if (m == 1) {
            cost = BARCODE_COST_REJECT - 1;
        } else {
            uint64_t sum = 0;
            for (int i = 1; i < m; ++i) {
                // Compares distances from the first pair, so the common displacement drops out and
                // only differences in spacing add to the cost.
                const int64_t d = (int64_t(P[fp + i]) - P[fp]) - (int64_t(C[fc + i]) - C[fc]);
                sum += uint64_t(d * d);
            }
            cost = sum / uint64_t(m - 1);
        }
        if (cost == 0)
            cost = 1;
        if (cost >= BARCODE_COST_REJECT)
            return;
        const int displacement = ((P[fp] + 2048) >> 12) - ((C[fc] + 2048) >> 12);
        list.insert({static_cast<uint32_t>(cost), shift, displacement});
    };

    // Shifts s <= 0: C's edge -s lies on P's edge 0.
    const int rFirst = ((nC + parity) % 2 == 1) ? 1 : 2;
    for (int r = rFirst; r <= nC; r += 2) {
        const int shift = r - nC;
        evaluate(shift, 0, -shift, std::min(r, nP), true);
    }
    // Shifts s >= 1: P's edge s lies on C's edge 0.
    for (int shift = parity ? 1 : 2; shift < nP; shift += 2)
        evaluate(shift, shift, 0, std::min(nP - shift, nC), false);

    if (list.n == 0) {
        imglib_free(offsets);
        return 0;
    }
    for (int k = 0; k < list.n; ++k) {
        offsets[k] = list.items[k].shift;
        displacements[k] = list.items[k].displacement;
        if (costs)
            costs[k] = list.items[k].cost;
    }
    *offs = offsets;
    return list.n;
}

// Extends the tracks by one frame. Each current candidate is linked to the previous one that gives
// the cheapest track, and those without a plausible predecessor are removed from offs and curDisp.
// Returns the number left; *best then holds the links, owned by the caller, and is null when none
// is left.
int findBest(const int *prevDisp, const int64_t *prevVel, int prevN, int *curDisp, int curN, int **best,
             const uint32_t *prevCosts, uint32_t *curCosts, int *offs, int dt, int prevDt, int half)
{
    *best = nullptr;
    int *links = static_cast<int *>(imglib_alloc(sizeof(int) * BARCODE_MAX_CANDIDATES));
    if (!links) {
        dbg_print("Failed to malloc *best\n");
        return 0;
    }
    const int64_t limit = int64_t(half) * std::max(dt, prevDt);
    int survivors = 0;
    for (int k = 0; k < curN; ++k) {
        bool found = false;
        uint32_t lowest = 0;
        uint64_t lowest_term = 0;
        int link = 0;
        for (int m = 0; m < prevN; ++m) {
            // Compares speeds without dividing. With 10 pixels in prevDt = 2 and 5 in dt = 1, the
            // speed is steady and e = 2 * 5 - 1 * 10 = 0.
            const int64_t e = int64_t(prevDt) * curDisp[k] - int64_t(dt) * prevDisp[m];
            if (!(int64_t(magnitude(e)) < limit))
                continue;
            // |e * (e - previous velocity change)|, kept below "ruled out".
            const uint64_t product = saturating_mul(magnitude(e), magnitude(e - prevVel[m]));
            const uint32_t term = static_cast<uint32_t>(std::min<uint64_t>(product, BARCODE_RULED_OUT - 1));
            // A track costs as much as its worst step, not the sum of its steps, so one bad jump
            // cannot be made up for by many good ones. Equal costs are settled below by the
            // smaller term of this step.
            const uint32_t cost = std::max(prevCosts[m], term);
            if (!found || cost < lowest) {
                found = true;
                lowest = cost;
                lowest_term = term;
                link = m;
            } else if (cost == lowest && term < lowest_term) {
                lowest_term = term;
                link = m;
            }
        }
        if (!found)
            continue;
        // Packing in place works because survivors never exceeds k, so no unread entry is
        // overwritten. All four arrays must move together, since the links of the next frame index
        // them.
        offs[survivors] = offs[k];
        curDisp[survivors] = curDisp[k];
        curCosts[survivors] = lowest;
        links[survivors] = link;
        ++survivors;
    }
    if (survivors == 0) {
        imglib_free(links);
        return 0;
    }
    *best = links;
    return survivors;
}

// Merges the frames of the chosen track into one averaged edge sequence and appends it to edges.
// The chain runs from the newest frame back and has one node per pair of neighbouring frames, so
// table must hold chainLength + 1 blocks. On each early return edges stays as it was.
void createEdges(int **table, const match *chain, int chainLength, int finalBest, barcode_edges *edges)
{
    if (!chain || chainLength <= 0) {
        dbg_print("No sequence to create\n");
        return;
    }
    const int t = chainLength;
    int *shifts = static_cast<int *>(imglib_alloc(sizeof(int) * size_t(t)));
    int *base = static_cast<int *>(imglib_alloc(sizeof(int) * size_t(t + 1)));
    if (!shifts || !base) {
        dbg_print("Failed to malloc for offsets in createEdges\n");
        imglib_free(shifts);
        imglib_free(base);
        return;
    }
    // Walk from the newest frame back: shift(i, i+1) pairs frame i+1's edge
    // k with frame i's edge k + shift.
    int k = finalBest;
    const match *node = chain;
    int i = t - 1;
    for (; node && i >= 0; --i, node = node->next) {
        // A link outside the node's candidates stops the walk and leaves i at 0 or above, as a
        // chain that is too short does; the test after the loop then gives up the sequence.
        if (k < 0 || k >= node->n)
            break;
        shifts[i] = node->offs[k];
        k = node->best[k];
    }
    if (i >= 0) {
        dbg_print("Hilfe, hilfe! k == %d", i);
        imglib_free(shifts);
        imglib_free(base);
        return;
    }
    // base[f] is the place of frame f's edge 0 in a numbering shared by all frames, with the
    // newest at 0. If shifts[f] is 2, frame f starts two places before frame f + 1, so its edge 2
    // and the other's edge 0 share a slot.
    base[t] = 0;
    for (int f = t - 1; f >= 0; --f)
        base[f] = base[f + 1] - shifts[f];
    int64_t low = base[t];
    int64_t high = base[t] + int64_t(bars_count(table[t])) - 1;
    int kind = bars_kind(table[t]);
    for (int f = t; f >= 0; --f) {
        if (base[f] < low) {
            low = base[f];
            // The merged sequence begins with the edge of the frame that reaches furthest down, so
            // it takes that frame's kind.
            kind = bars_kind(table[f]);
        }
        high = std::max<int64_t>(high, int64_t(base[f]) + bars_count(table[f]) - 1);
    }
    const int64_t span = high - low;
    if (span > BARCODE_MAX_SPAN || span < 0) {
        dbg_print("Too many edges, free offsets...\n");
        dbg_print("SPOTNMATCH. Shall free offsets\n");
        imglib_free(shifts);
        imglib_free(base);
        dbg_print("SPOTNMATCH. Freed offsets\n");
        return;
    }
    const size_t count = size_t(span) + 1;
    int *mean = static_cast<int *>(imglib_alloc(sizeof(int) * count));
    int *weight = static_cast<int *>(imglib_alloc(sizeof(int) * count));
    if (!mean || !weight) {
        dbg_print("Failed to malloc for edges/meanvec!!!!\n");
        imglib_free(mean);
        imglib_free(weight);
        imglib_free(shifts);
        imglib_free(base);
        return;
    }
    // Weight 0 marks a slot no frame has filled yet; the first value there is taken over unchanged
    // by the averaging formula.
    std::memset(mean, 0, sizeof(int) * count);
    std::memset(weight, 0, sizeof(int) * count);
    {
        const int n0 = bars_count(table[0]);
        const int *p0 = bars_positions(table[0]);
        for (int x = 0; x < n0; ++x) {
            const size_t at = size_t(base[0] - low + x);
            mean[at] = p0[x];
            weight[at] = 1;
        }
    }
    for (int f = 1; f <= t; ++f) {
        const int n = bars_count(table[f]);
        if (n == 0)
            continue;
        const int *p = bars_positions(table[f]);
        // Each later frame is moved so that its anchor edge falls on the mean already in that
        // slot. For a shift of 0 or more this is edge 0, which lies on an edge of the frame
        // before; otherwise the last edge is used.
        const int anchor = shifts[f - 1] >= 0 ? 0 : n - 1;
        const int64_t A = p[anchor];
        // Read before the loop below changes the means, so the whole frame is moved by the same
        // amount.
        const int64_t M = mean[size_t(base[f] - low + anchor)];
        for (int x = 0; x < n; ++x) {
            const size_t at = size_t(base[f] - low + x);
            // Running mean: slot 100 with weight 1 and a new 104 gives 204 / 2 = 102, and a
            // further 108 gives (108 + 2 * 102) / 3 = 104.
            mean[at] = static_cast<int>((p[x] - A + M + int64_t(mean[at]) * weight[at]) / (weight[at] + 1));
            ++weight[at];
        }
    }
    // Copied first because the loop sets mean[0] itself to 0. Positions then count from the first
    // edge.
    const int first = mean[0];
    for (size_t x = 0; x < count; ++x)
        mean[x] -= first;
    imglib_free(weight);
    imglib_free(shifts);
    imglib_free(base);
    if (edges->nbr < BARCODE_MAX_SEQUENCES && edges->items) {
        // The mean array now belongs to edges and is not freed here; when there is no room for the
        // sequence it is released below.
        edges->items[edges->nbr] = {static_cast<int>(count), kind, mean};
        ++edges->nbr;
        // Adds the edge count plus 2, as span is one less than the count.
        edges->total += static_cast<int>(span) + 3;
    } else {
        imglib_free(mean);
    }
}
