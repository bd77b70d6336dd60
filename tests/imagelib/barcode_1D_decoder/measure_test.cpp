// Measuring and matching of the barcode tracker on synthetic frames, profiles
// and edge lists: the scan angle, the edges of a profile, the match of two
// frames, the choice of consistent candidates and the merge of a track.
#include "barcode_support.h"
#include "cbarcode.h"

using namespace bctest;

namespace {

// Histogram blocks as the process thread has them.
struct Histograms {
    std::vector<int> a = std::vector<int>(BARCODE_HIST_BLOCK, 0);
    std::vector<int> b = std::vector<int>(BARCODE_HIST_BLOCK, 0);
    int *working = a.data() + BARCODE_HIST_ZERO;
    int *best = b.data() + BARCODE_HIST_ZERO;
};

int searchAngle(const FrameRecord &f, int width, int height, int64_t *score = nullptr)
{
    Histograms h;
    int angle = 0;
    const int half = std::min(width, height) * 7 / 8 / 2;
    const int64_t s = findAngle(&angle, 90, 1, &h.working, &h.best, reinterpret_cast<const barcode_frame *>(f.data()),
                                half, width, height);
    if (score)
        *score = s;
    return angle;
}

TEST(BarcodeMeasure, TheAngleSearchFindsTheTiltOfTheBars)
{
    const Modules bars = randomBars(60, 3);
    for (int tilt : {-30, -12, -3, 0, 7, 25}) {
        SCOPED_TRACE(tilt);
        const Pixels p = sampleFrame(bars, 4.0, 240, 176, 150.0, tilt);
        // Run data projects with the sine and cosine as they are, packed bits
        // with the cosine negated, which turns the angle around.
        EXPECT_NEAR(searchAngle(runsRecord(p, 1), 240, 176), tilt, 1);
        EXPECT_NEAR(searchAngle(bitsRecord(p, 1), 240, 176), -tilt, 1);
    }
    // The diagonals are never tried.
    const int diagonal = searchAngle(runsRecord(sampleFrame(bars, 4.0, 240, 176, 150.0, 45), 1), 240, 176);
    EXPECT_TRUE(diagonal == 44 || diagonal == 46) << diagonal;
}

TEST(BarcodeMeasure, ABlankFrameGivesAnEmptyProfileAndNoEdges)
{
    const FrameRecord blank = runsRecord(Pixels{240, 176, std::vector<uint8_t>(240 * 176, 0)}, 1);
    int64_t score = -1;
    EXPECT_EQ(searchAngle(blank, 240, 176, &score), -90); // the first angle tried
    EXPECT_EQ(score, 0);
    Histograms h;
    std::vector<int *> table(2, nullptr);
    ASSERT_EQ(createBars(table.data(), h.best, 1, 410, 154, 77), 0);
    EXPECT_EQ(bars_count(table[0]), 0);
    EXPECT_EQ(bars_kind(table[0]), 0);
    imglib_free(table[0]);
    // Formats the projection does not know leave the profile empty too.
    DebugCapture capture;
    for (uint32_t format : {uint32_t(BARCODE_FEED_HISTOGRAM), 7u}) {
        const FrameRecord f = frameRecord(format, 1, std::vector<uint8_t>(100, 0xFF));
        EXPECT_EQ(searchAngle(f, 240, 176, &score), -90);
        EXPECT_EQ(score, 0);
    }
    EXPECT_GT(capture.count("Not implemented function: Histogram\n"), 0);
    EXPECT_GT(capture.count("Unknown FeedFormat\n"), 0);
}

TEST(BarcodeMeasure, BitsShorterThanTheirFrameReadAsPaper)
{
    // Bits for the first half of the frame only: the record is not read
    // beyond them, and the rest counts as paper.
    const Pixels p = sampleFrame(randomBars(60, 4), 4.0, 64, 64, 60.0, 8);
    FrameRecord half = bitsRecord(p, 1);
    const barcode_frame head{BARCODE_FEED_BITS, 1, 64 * 64 / 16};
    half.resize(sizeof head + head.len);
    std::memcpy(half.data(), &head, sizeof head);
    Pixels top = p;
    std::fill(top.ink.begin() + 64 * 32, top.ink.end(), 0);
    int64_t a = 0, b = 0;
    EXPECT_EQ(searchAngle(half, 64, 64, &a), searchAngle(bitsRecord(top, 1), 64, 64, &b));
    EXPECT_EQ(a, b);
    EXPECT_GT(a, 0);
}

// A profile of bars with blurred edges: bar k from starts[k] to ends[k] bins.
std::vector<int> blurredProfile(const std::vector<double> &starts, const std::vector<double> &ends, double sigma)
{
    std::vector<int> block(BARCODE_HIST_BLOCK, 0);
    auto phi = [&](double x) { return 0.5 * std::erfc(-x / (sigma * std::sqrt(2.0))); };
    for (int b = BARCODE_HIST_MIN; b <= BARCODE_HIST_MAX; ++b) {
        double v = 0;
        for (size_t k = 0; k < starts.size(); ++k)
            v += phi(b - starts[k]) - phi(b - ends[k]);
        block[size_t(b + BARCODE_HIST_ZERO)] = int(std::lround(2000.0 * v));
    }
    return block;
}

TEST(BarcodeMeasure, EdgesOfAProfileLieWhereTheBarsBeginAndEnd)
{
    const std::vector<double> starts = {-60.3, -41.8, -20.25, 3.6, 30.1};
    const std::vector<double> ends = {-52.7, -30.4, -8.9, 11.35, 49.8};
    const std::vector<int> block = blurredProfile(starts, ends, 0.9);
    std::vector<int *> table(1, nullptr);
    ASSERT_EQ(createBars(table.data(), block.data() + BARCODE_HIST_ZERO, 1, 410, 154, 77), 0);
    const int *bars = table[0];
    ASSERT_EQ(bars_count(bars), 10);
    EXPECT_EQ(bars_kind(bars), 1);
    std::vector<double> truth;
    for (size_t k = 0; k < starts.size(); ++k) {
        truth.push_back(starts[k]);
        truth.push_back(ends[k]);
    }
    const int *p = bars_positions(bars);
    for (int k = 1; k < 10; ++k)
        EXPECT_NEAR((p[k] - p[0]) / 4096.0, truth[size_t(k)] - truth[0], 0.1) << k;
    imglib_free(table[0]);

    // A profile that only rises within the window: one rising edge.
    const std::vector<int> step = blurredProfile({12.4}, {200.0}, 0.9);
    ASSERT_EQ(createBars(table.data(), step.data() + BARCODE_HIST_ZERO, 1, 410, 154, 77), 0);
    EXPECT_EQ(bars_count(table[0]), 1);
    EXPECT_EQ(bars_kind(table[0]), 1);
    imglib_free(table[0]);
    // Below the threshold there is nothing.
    ASSERT_EQ(createBars(table.data(), block.data() + BARCODE_HIST_ZERO, 1, 5000, 154, 77), 0);
    EXPECT_EQ(bars_count(table[0]), 0);
    imglib_free(table[0]);
}

TEST(BarcodeMeasure, AProfileLongerThanTheHistogramKeepsToItsBins)
{
    // Frames of 320 x 240 give a profile of 210 bins, more than the 200 the
    // histogram holds; the bins beyond count as empty.
    const std::vector<int> block = blurredProfile({-98.5, 40.2}, {-90.1, 97.3}, 0.9);
    std::vector<int *> table(1, nullptr);
    ASSERT_EQ(createBars(table.data(), block.data() + BARCODE_HIST_ZERO, 1, 560, 210, 105), 0);
    EXPECT_EQ(bars_count(table[0]), 4);
    imglib_free(table[0]);
    // A frame of the largest geometry the feed takes.
    ASSERT_EQ(createBars(table.data(), block.data() + BARCODE_HIST_ZERO, 1, 560, 57343, 28671), 0);
    EXPECT_EQ(bars_count(table[0]), 4);
    imglib_free(table[0]);
}

// A bars list owned by the test.
struct Bars {
    std::vector<int> words;
    Bars(int kind, const std::vector<int> &positions)
    {
        words = {int(positions.size()), kind};
        words.insert(words.end(), positions.begin(), positions.end());
    }
    int *get() { return words.data(); }
};

// The edges of a long symbol, as a frame whose profile starts at window sees them.
Bars frameOf(const std::vector<int> &edges, int firstKind, int window, int span, int *first = nullptr)
{
    std::vector<int> seen;
    int kind = -1;
    for (size_t i = 0; i < edges.size(); ++i) {
        const int p = edges[i] - window;
        if (p <= 0 || p >= span)
            continue;
        if (kind < 0) {
            kind = (i % 2 == 0) ? firstKind : 1 - firstKind;
            if (first)
                *first = int(i);
        }
        seen.push_back(p);
    }
    return Bars(kind < 0 ? 0 : kind, seen);
}

std::vector<int> symbolEdges(int count, uint32_t seed, int startPx = 0)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> width(3 * 4096, 11 * 4096);
    std::vector<int> e;
    int p = startPx * 4096;
    for (int i = 0; i < count; ++i)
        e.push_back(p += width(rng));
    return e;
}

TEST(BarcodeMeasure, FramesThatShowTheSameEdgesShiftedMatchAtThatShift)
{
    constexpr int L = 154, span = L * 4096;
    const std::vector<int> edges = symbolEdges(80, 9, -20);
    for (int move : {23, -17, 0}) {
        SCOPED_TRACE(move);
        int firstP = 0, firstC = 0;
        Bars P = frameOf(edges, 1, 100 * 4096, span, &firstP);
        Bars C = frameOf(edges, 1, (100 + move) * 4096, span, &firstC);
        int *table[2] = {P.get(), C.get()};
        int displacements[8];
        uint32_t costs[8];
        int *offs = nullptr;
        const int n = spotNMatch(table, displacements, 2, &offs, L, costs);
        ASSERT_GT(n, 0);
        // The true shift comes first, and matches exactly (cost 0 counts as 1).
        EXPECT_EQ(offs[0], firstC - firstP);
        EXPECT_EQ(displacements[0], move);
        EXPECT_EQ(costs[0], 1u);
        for (int k = 1; k < n; ++k)
            EXPECT_GE(costs[k], costs[k - 1]);
        imglib_free(offs);
    }
    // Nothing to match against an empty frame.
    Bars empty(0, {});
    Bars some = frameOf(edges, 1, 100 * 4096, span);
    int *table[2] = {empty.get(), some.get()};
    int displacements[8];
    int *offs = reinterpret_cast<int *>(1);
    EXPECT_EQ(spotNMatch(table, displacements, 2, &offs, L), 0);
    EXPECT_EQ(offs, nullptr);
}

TEST(BarcodeMeasure, CandidatesAreLinkedToConsistentPredecessors)
{
    const int prevDisp[2] = {10, 30};
    const int64_t prevVel[2] = {0, 0};
    const uint32_t prevCosts[2] = {0, BARCODE_RULED_OUT};
    int curDisp[3] = {11, 200, 29};
    uint32_t curCosts[3] = {};
    int offs[3] = {4, 5, 6};
    int *best = nullptr;
    const int n = findBest(prevDisp, prevVel, 2, curDisp, 3, &best, prevCosts, curCosts, offs, 520, 520, 77);
    // 200 pixels in one frame is too far from either predecessor.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(offs[0], 4);
    EXPECT_EQ(offs[1], 6);
    EXPECT_EQ(curDisp[0], 11);
    EXPECT_EQ(curDisp[1], 29);
    // Both follow the predecessor that is not ruled out: cost |e * e|.
    EXPECT_EQ(best[0], 0);
    EXPECT_EQ(best[1], 0);
    EXPECT_EQ(curCosts[0], 520u * 520u);
    EXPECT_EQ(curCosts[1], 520u * 19u * 520u * 19u);
    imglib_free(best);

    // Huge time steps: the cost saturates below "ruled out".
    const int big = 1 << 26;
    const int prev1[1] = {10};
    const int64_t vel1[1] = {0};
    const uint32_t costs1[1] = {0};
    int cur1[1] = {11};
    uint32_t out1[1] = {};
    int offs1[1] = {0};
    ASSERT_EQ(findBest(prev1, vel1, 1, cur1, 1, &best, costs1, out1, offs1, big, big, 77), 1);
    EXPECT_EQ(out1[0], BARCODE_RULED_OUT - 1);
    imglib_free(best);
    // A standing or backwards clock allows nothing.
    EXPECT_EQ(findBest(prev1, vel1, 1, cur1, 1, &best, costs1, out1, offs1, 0, -5, 77), 0);
    EXPECT_EQ(best, nullptr);
}

// A chain of match nodes for a track of frames: node f links frame f to f-1
// with one candidate.
struct Chain {
    std::vector<match> nodes;
    std::vector<std::vector<int>> offs, best;
    explicit Chain(const std::vector<int> &shifts)
    {
        const size_t t = shifts.size();
        nodes.resize(t);
        offs.resize(t);
        best.resize(t);
        for (size_t f = 0; f < t; ++f) {
            offs[f] = {shifts[f]};
            best[f] = {0};
        }
        // Newest first.
        for (size_t k = 0; k < t; ++k) {
            const size_t f = t - 1 - k;
            nodes[k] = {1, offs[f].data(), best[f].data(), k + 1 < t ? &nodes[k + 1] : nullptr};
        }
    }
    const match *head() const { return nodes.empty() ? nullptr : &nodes[0]; }
};

TEST(BarcodeMeasure, ATrackMergesIntoTheEdgesItCovered)
{
    constexpr int L = 154, span = L * 4096;
    const std::vector<int> edges = symbolEdges(60, 21);
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        std::vector<Bars> frames;
        std::vector<int> firsts;
        for (int f = 0; f < 8; ++f) {
            int first = 0;
            const int window = direction > 0 ? 40 + 30 * f : 40 + 30 * (7 - f);
            frames.push_back(frameOf(edges, 1, window * 4096, span, &first));
            firsts.push_back(first);
        }
        std::vector<int> shifts;
        for (int f = 1; f < 8; ++f)
            shifts.push_back(firsts[size_t(f)] - firsts[size_t(f - 1)]);
        std::vector<int *> table;
        for (Bars &b : frames)
            table.push_back(b.get());
        const Chain chain(shifts);
        std::vector<barcode_edge_sequence> items(BARCODE_MAX_SEQUENCES);
        barcode_edges out{0, 0, items.data()};
        createEdges(table.data(), chain.head(), 7, 0, &out);
        ASSERT_EQ(out.nbr, 1);
        const int low = *std::min_element(firsts.begin(), firsts.end());
        int high = 0;
        for (int f = 0; f < 8; ++f)
            high = std::max(high, firsts[size_t(f)] + bars_count(frames[size_t(f)].get()) - 1);
        ASSERT_EQ(items[0].count, high - low + 1);
        EXPECT_EQ(items[0].first_kind, low % 2 == 0 ? 1 : 0);
        EXPECT_EQ(out.total, items[0].count + 2);
        for (int x = 0; x < items[0].count; ++x)
            EXPECT_EQ(items[0].positions[x], edges[size_t(low + x)] - edges[size_t(low)]) << x;
        imglib_free(items[0].positions);
    }
}

TEST(BarcodeMeasure, ATrackOfMoreThanSixHundredEdgesIsDropped)
{
    DebugCapture capture;
    std::vector<Bars> frames;
    std::vector<int> positions;
    for (int k = 0; k < 100; ++k)
        positions.push_back((k + 1) * 4096);
    for (int f = 0; f < 7; ++f)
        frames.push_back(Bars(1, positions));
    std::vector<int *> table;
    for (Bars &b : frames)
        table.push_back(b.get());
    std::vector<barcode_edge_sequence> items(BARCODE_MAX_SEQUENCES);
    barcode_edges out{0, 0, items.data()};
    // Shifts of 84 edges: 6 * 84 + 100 = 604 edges, a span of 603.
    createEdges(table.data(), Chain({84, 84, 84, 84, 84, 84}).head(), 6, 0, &out);
    EXPECT_EQ(out.nbr, 0);
    EXPECT_EQ(capture.count("Too many edges, free offsets...\n"), 1);
    // 6 * 83 + 100 = 598 edges still merge.
    createEdges(table.data(), Chain({83, 83, 83, 83, 83, 83}).head(), 6, 0, &out);
    ASSERT_EQ(out.nbr, 1);
    EXPECT_EQ(items[0].count, 598);
    imglib_free(items[0].positions);
    // No track, nothing to merge.
    createEdges(table.data(), nullptr, 0, 0, &out);
    EXPECT_EQ(capture.count("No sequence to create\n"), 1);
}

} // namespace
