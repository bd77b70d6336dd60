#include "lineextract.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "imagelib.h"
#include "imglib_alloc.h"

namespace lineextract {
namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

uint64_t sat_mul(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? kMax64 : r;
}
uint64_t sat_add(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? kMax64 : r;
}

// A block of the library's heap, given back on every path.
template <typename T> class Block {
public:
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { imglib_free(data_); }
    bool allocate(size_t count)
    {
        data_ = static_cast<T *>(imglib_alloc(count * sizeof(T)));
        return data_ != nullptr;
    }
    T *get() const { return data_; }
    T &operator[](size_t i) const { return data_[i]; }
    T *release()
    {
        T *p = data_;
        data_ = nullptr;
        return p;
    }

private:
    T *data_ = nullptr;
};

// 1-bit rows, top first, most significant bit leftmost, 0 = black.
struct Bits {
    int width, height, byte_width;
    uint8_t *pixels;
    uint8_t &byte(int x, int y) const { return pixels[static_cast<size_t>(y) * byte_width + (x >> 3)]; }
    bool black(int x, int y) const { return !((byte(x, y) << (x & 7)) & 0x80); }
    void blacken(int x, int y) const { byte(x, y) &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }
};

struct Point {
    int32_t x, y;
};

// First-in first-out queue of a breadth-first flood: a ring that starts with
// 512 entries and doubles, keeping its order, whenever it is full, so that a
// large blot loses no pixel.
class FloodQueue {
public:
    FloodQueue() = default;
    FloodQueue(const FloodQueue &) = delete;
    FloodQueue &operator=(const FloodQueue &) = delete;
    ~FloodQueue() { imglib_free(ring_); }
    bool init() { return resize(kFirstQueue); }
    bool push(Point p)
    {
        if (size_ == capacity_ && !resize(capacity_ * 2))
            return false;
        ring_[(head_ + size_) & (capacity_ - 1)] = p;
        peak_ = std::max(peak_, ++size_);
        return true;
    }
    Point pop()
    {
        const Point p = ring_[head_];
        head_ = (head_ + 1) & (capacity_ - 1);
        --size_;
        return p;
    }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }
    size_t peak() const { return peak_; }

private:
    bool resize(size_t capacity)
    {
        Point *ring = static_cast<Point *>(imglib_alloc(capacity * sizeof(Point)));
        if (!ring)
            return false;
        for (size_t i = 0; i < size_; ++i)
            ring[i] = ring_[(head_ + i) & (capacity_ - 1)];
        imglib_free(ring_);
        ring_ = ring;
        capacity_ = capacity;
        head_ = 0;
        return true;
    }
    Point *ring_ = nullptr;
    size_t capacity_ = 0, head_ = 0, size_ = 0, peak_ = 0;
};

// Neighbour offsets (x, y) in the order they are visited.
constexpr int kSteps[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};

// Floods the black component holding (sx, sy) breadth first over 8
// neighbours (offsets beyond the border are clamped onto it), whitening each
// pixel reached and handing it to visit. False when the queue cannot grow.
template <typename Visit> bool flood(const Bits &image, int sx, int sy, FloodQueue &queue, Visit visit)
{
    const int last_x = image.width - 1, last_y = image.height - 1;
    queue.clear();
    image.byte(sx, sy) |= static_cast<uint8_t>(0x80 >> (sx & 7));
    visit(sx, sy);
    if (!queue.push({sx, sy}))
        return false;
    while (!queue.empty()) {
        const Point p = queue.pop();
        if (p.x > 0 && p.y > 0 && p.x < last_x && p.y < last_y) {
            // Inside: the three pixels x - 1 .. x + 1 of the rows above, at
            // and below, white ones set; the black ones among the eight
            // neighbours, each a bit in the order of kSteps.
            const int bw = image.byte_width, b = (p.x - 1) >> 3, shift = 13 - ((p.x - 1) & 7);
            uint8_t *const row = &image.byte(0, p.y);
            auto three = [&](const uint8_t *r) {
                const unsigned w = b + 1 < bw ? unsigned(r[b]) << 8 | r[b + 1] : unsigned(r[b]) << 8;
                return ~(w >> shift) & 7; // black: 4 at x - 1, 2 at x, 1 at x + 1
            };
            const unsigned up = three(row - bw), mid = three(row), down = three(row + bw);
            unsigned black = (up >> 2) | (mid >> 2) << 1 | (down >> 2) << 2 | ((down >> 1) & 1) << 3 | (down & 1) << 4 |
                             (mid & 1) << 5 | (up & 1) << 6 | ((up >> 1) & 1) << 7;
            while (black) {
                const auto &step = kSteps[__builtin_ctz(black)];
                black &= black - 1;
                const int x = p.x + step[0], y = p.y + step[1];
                row[step[1] * bw + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
                visit(x, y);
                if (!queue.push({x, y}))
                    return false;
            }
            continue;
        }
        for (const auto &step : kSteps) {
            const int x = std::clamp(p.x + step[0], 0, last_x), y = std::clamp(p.y + step[1], 0, last_y);
            uint8_t &byte = image.byte(x, y);
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            if (byte & bit)
                continue;
            byte |= bit;
            visit(x, y);
            if (!queue.push({x, y}))
                return false;
        }
    }
    return true;
}

// Scans a copy of the image in raster order for components, counting every
// pixel reached in its row. A component is kept when it fills at least a
// sixteenth of its box. Fails with 1 when memory runs out or 4096 are kept.
int find_components(const Bits &source, Component *table, uint32_t *row_counts, int &count, FloodQueue &queue)
{
    count = 0;
    const size_t bytes = static_cast<size_t>(source.height) * source.byte_width;
    Block<uint8_t> copy;
    if (!copy.allocate(bytes))
        return SCAN_OUT_OF_MEMORY;
    std::memcpy(copy.get(), source.pixels, bytes);
    const Bits image{source.width, source.height, source.byte_width, copy.get()};

    for (int y = 0; y < image.height; ++y) {
        const uint8_t *row = copy.get() + static_cast<size_t>(y) * image.byte_width;
        for (int x = 0; x < image.width; ++x) {
            if ((x & 7) == 0 && row[x >> 3] == 0xFF) {
                x += 7;
                continue;
            }
            if (!image.black(x, y))
                continue;
            uint64_t pixels = 0, sum_x = 0, sum_y = 0;
            uint32_t x0 = x, x1 = x, y0 = y, y1 = y;
            const bool done = flood(image, x, y, queue, [&](int px, int py) {
                ++pixels;
                sum_x += px;
                sum_y += py;
                x0 = std::min<uint32_t>(x0, px);
                x1 = std::max<uint32_t>(x1, px);
                y0 = std::min<uint32_t>(y0, py);
                y1 = std::max<uint32_t>(y1, py);
                ++row_counts[py];
            });
            if (!done)
                return SCAN_OUT_OF_MEMORY;
            Component c{};
            c.mean_x = static_cast<uint32_t>(sum_x / pixels);
            c.mean_y = static_cast<uint32_t>(sum_y / pixels);
            c.count = static_cast<uint32_t>(pixels);
            c.min_x = x0;
            c.min_y = y0;
            c.width = x1 - x0 + 1;
            c.height = y1 - y0 + 1;
            c.area = c.width * c.height;
            c.seed_x = x;
            c.seed_y = y;
            if (16 * pixels < c.area)
                continue; // sparse: a thin diagonal, a scratch; its slot is reused
            table[count++] = c;
            if (count == kMaxComponents)
                return SCAN_OUT_OF_MEMORY;
        }
    }
    return SCAN_OK;
}

struct Typical {
    uint64_t area, height, width, count;
};

// Averages the box of the components that look like characters: taller than
// 2, larger than 9, not solid, centred in the middle third of the image. When
// that leaves fewer than a quarter of the characters, all of them count.
Typical typical_component(const Component *c, int n, int image_height)
{
    const uint32_t low = image_height / 3, high = 2 * image_height / 3;
    Typical t{0, 0, 0, 0};
    uint64_t characters = 0;
    auto add = [&t](const Component &k) {
        t.area += k.area;
        t.height += k.height;
        t.width += k.width;
        ++t.count;
    };
    for (int i = 0; i < n; ++i) {
        if (c[i].height <= 2 || c[i].area <= 9)
            continue;
        ++characters;
        if (c[i].mean_y > low && c[i].mean_y < high && c[i].count < c[i].area)
            add(c[i]);
    }
    if (4 * t.count < characters) {
        t = {0, 0, 0, 0};
        for (int i = 0; i < n; ++i)
            if (c[i].height > 2 && c[i].area > 9 && c[i].count < c[i].area)
                add(c[i]);
    }
    if (t.count == 0)
        return {1, 1, 1, 1};
    return {t.area / t.count, t.height / t.count, t.width / t.count, t.count};
}

struct Band {
    bool top_found = false, bottom_found = false;
    int top = 0, bottom = 0;
};

// The text band around the middle: the rows of the row-count peak nearest
// the middle, down to the first valley on each side. sums, starts and ends
// are work space of one entry per image row.
Band text_band(const uint32_t *row_counts, int image_height, uint64_t typical_height, uint64_t *sums, uint32_t *starts,
               uint32_t *ends)
{
    Band band;
    band.bottom = image_height - 1;
    const int n = image_height - 1; // the last row takes no part
    if (n <= 0)
        return band;

    // Moving sums of s rows, centred; rows near the ends take the nearest full sum.
    const int s = static_cast<int>(std::clamp<uint64_t>(typical_height / 2, 1, n));
    uint64_t run = 0, max_sum = 0;
    int a = 0, b = 0;
    for (int r = 0; r < n; ++r) {
        const int start = std::clamp(r - s / 2, 0, n - s);
        while (b < start + s)
            run += row_counts[b++];
        while (a < start)
            run -= row_counts[a++];
        sums[r] = run;
        max_sum = std::max(max_sum, run);
    }
    // Plateaus of equal sums: where each row's run of equal values starts and ends.
    for (int r = 0; r < n; ++r)
        starts[r] = (r > 0 && sums[r - 1] == sums[r]) ? starts[r - 1] : r;
    for (int r = n - 1; r >= 0; --r)
        ends[r] = (r < n - 1 && sums[r + 1] == sums[r]) ? ends[r + 1] : r;
    // A plateau is an extreme when the values beyond both its ends (where
    // there are any) are lower (maximum) or higher (minimum).
    auto extreme = [&](int r, bool maximum) {
        const uint64_t v = sums[r];
        const int lo = static_cast<int>(starts[r]) - 1, hi = static_cast<int>(ends[r]) + 1;
        auto beyond = [&](int i) { return maximum ? sums[i] < v : sums[i] > v; };
        return (lo < 0 || beyond(lo)) && (hi >= n || beyond(hi));
    };

    const int middle = std::min(image_height / 2, n - 1);
    int peak = -1;
    for (int k = 0; peak < 0; ++k) {
        const int up = middle + k, down = middle - k;
        if (up >= n && down < 0)
            break;
        if (up < n && sums[up] > max_sum / 8 && extreme(up, true))
            peak = up;
        else if (k > 0 && down >= 0 && sums[down] > max_sum / 8 && extreme(down, true))
            peak = down;
    }
    if (peak < 0)
        return band;
    const uint64_t peak_sum = sums[peak];
    auto valley = [&](int r) { return sums[r] * 8 < peak_sum && extreme(r, false); };
    for (int r = peak; r < n; ++r)
        if (valley(r)) {
            band.bottom = r;
            band.bottom_found = true;
            break;
        }
    for (int r = peak; r >= 0; --r)
        if (valley(r)) {
            band.top = r;
            band.top_found = true;
            break;
        }
    return band;
}

struct Pair {
    uint64_t cost;
    uint32_t first, second;
};

// Costs of joining two components: vertical distance in typical heights,
// squared, times the horizontal gap in typical widths; a component taller
// than most of the image pays for its height. Pairs H or more apart are left
// out. Returns the number of pairs.
size_t make_pairs(const Component *c, int n, const Typical &typ, int image_height, Pair *pairs)
{
    const uint64_t h = std::max<uint64_t>(typ.height, 1), w = std::max<uint64_t>(typ.width, 1);
    const uint64_t limit = static_cast<uint64_t>(image_height);
    const uint64_t tall = std::max<uint64_t>(3 * h, image_height - image_height / 4);
    size_t count = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const uint64_t dx = c[i].mean_x > c[j].mean_x ? c[i].mean_x - c[j].mean_x : c[j].mean_x - c[i].mean_x;
            const uint64_t dy = c[i].mean_y > c[j].mean_y ? c[i].mean_y - c[j].mean_y : c[j].mean_y - c[i].mean_y;
            if (dx >= limit || dy >= limit || dx * dx + dy * dy >= limit * limit)
                continue;
            const uint64_t rows = std::max<uint64_t>(8 * dy / h, 1);
            const uint64_t columns = (dx > w ? (dx - w) / w : 0) + 1;
            uint64_t cost = sat_mul(rows * rows, columns);
            if (c[i].height > tall)
                cost = sat_add(cost, sat_mul(4, uint64_t(c[i].height) * c[i].height));
            pairs[count++] = {cost, static_cast<uint32_t>(i), static_cast<uint32_t>(j)};
        }
    // Equal costs keep the order in which the pairs were made.
    std::sort(pairs, pairs + count, [](const Pair &a, const Pair &b) {
        if (a.cost != b.cost)
            return a.cost < b.cost;
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    return count;
}

// A union-find node per component; members, next and last (the tree's member
// list) are kept up to date in roots only.
struct Node {
    uint32_t parent;
    uint32_t members;
    uint32_t next, last; // member list; kNone ends it
    int32_t record;      // the root's tree record, -1 when none
    uint8_t rank;
};
constexpr uint32_t kNone = 0xFFFFFFFF;

uint32_t find_root(Node *nodes, uint32_t i)
{
    uint32_t root = i;
    while (nodes[root].parent != root)
        root = nodes[root].parent;
    while (nodes[i].parent != root) {
        const uint32_t next = nodes[i].parent;
        nodes[i].parent = root;
        i = next;
    }
    return root;
}

void unite(Node *nodes, uint32_t a, uint32_t b)
{
    if (nodes[a].rank < nodes[b].rank)
        std::swap(a, b);
    else if (nodes[a].rank == nodes[b].rank)
        ++nodes[a].rank;
    nodes[b].parent = a;
    nodes[a].members += nodes[b].members;
    nodes[nodes[a].last].next = b;
    nodes[a].last = nodes[b].last;
}

// Joins components pair by pair, cheapest first, until the costs jump once
// few trees are left. Two trees of more than 5 members join only through
// components at nearly the same height. Returns the number of trees.
int group_components(const Component *c, int n, const Pair *pairs, size_t pair_count, uint64_t h, Node *nodes)
{
    for (int i = 0; i < n; ++i)
        nodes[i] = {static_cast<uint32_t>(i), 1, kNone, static_cast<uint32_t>(i), -1, 0};
    int trees = n;
    uint64_t last_cost = pair_count ? pairs[0].cost : 0;
    for (size_t p = 0; p < pair_count && trees > 0; ++p) {
        const uint64_t cost = pairs[p].cost;
        if (trees <= kMaxTrees && sat_mul(cost > 3 ? cost - 3 : 0, 10) >= sat_mul(12, last_cost))
            break;
        if (trees <= 4 && cost >= 5)
            break;
        const uint32_t a = find_root(nodes, pairs[p].first);
        const uint32_t b = find_root(nodes, pairs[p].second);
        if (a == b)
            continue;
        const Component &ca = c[pairs[p].first], &cb = c[pairs[p].second];
        const uint64_t dy = ca.mean_y > cb.mean_y ? ca.mean_y - cb.mean_y : cb.mean_y - ca.mean_y;
        if (nodes[a].members > 5 && nodes[b].members > 5 && 2 * dy >= h)
            continue;
        unite(nodes, a, b);
        --trees;
        last_cost = cost;
    }
    return trees;
}

struct Tree {
    uint32_t root;
    uint64_t sum_x, sum_y, pixels; // sums of component means weighted by pixels
    uint32_t x0, x1, y0, y1;
    uint32_t members;
    uint32_t mean_x() const { return static_cast<uint32_t>(sum_x / pixels); }
    uint32_t mean_y() const { return static_cast<uint32_t>(sum_y / pixels); }
    TreeBox box() const { return {mean_y(), pixels, members, x0, x1, y0, y1}; }
    void add(const Component &k)
    {
        sum_x += uint64_t(k.mean_x) * k.count;
        sum_y += uint64_t(k.mean_y) * k.count;
        pixels += k.count;
        x0 = std::min(x0, k.min_x);
        x1 = std::max(x1, k.min_x + k.width);
        y0 = std::min(y0, k.min_y);
        y1 = std::max(y1, k.min_y + k.height);
    }
    void grow(const Tree &k)
    {
        sum_x += k.sum_x;
        sum_y += k.sum_y;
        pixels += k.pixels;
        x0 = std::min(x0, k.x0);
        x1 = std::max(x1, k.x1);
        y0 = std::min(y0, k.y0);
        y1 = std::max(y1, k.y1);
    }
};

// Records of the first 20 trees met in component order.
int make_trees(const Component *c, int n, Node *nodes, Tree *trees)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t root = find_root(nodes, i);
        if (nodes[root].record < 0) {
            if (count == kMaxTrees)
                continue;
            nodes[root].record = count;
            trees[count++] = {root, 0, 0, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, nodes[root].members};
        }
        trees[nodes[root].record].add(c[i]);
    }
    return count;
}

uint32_t distance(uint32_t a, uint32_t b)
{
    return a > b ? a - b : b - a;
}

// The width of the line that tree i is part of: grouping stops once few
// trees are left and the next join costs more, and a line whose glyphs'
// means step up and down (a '7' next to a '6') can end up as two or three
// trees side by side, none of them half the image wide. Trees whose boxes
// overlap tree i's rows and whose means lie within half a typical height of
// its own count as the same line.
uint32_t line_width(const Tree *trees, int count, int i, uint64_t h)
{
    const Tree &t = trees[i];
    uint32_t x0 = t.x0, x1 = t.x1;
    for (int k = 0; k < count; ++k) {
        const Tree &o = trees[k];
        if (k != i && o.y0 < t.y1 && t.y0 < o.y1 && 2 * uint64_t(distance(o.mean_y(), t.mean_y())) < h) {
            x0 = std::min(x0, o.x0);
            x1 = std::max(x1, o.x1);
        }
    }
    return x1 - x0;
}

// The tree nearest the middle among the big ones, on a line wide enough;
// failing that, or when it misses the middle row, the first smaller one that
// is nearer and covers the middle row. -1 when none.
int choose_middle_tree(const Tree *trees, int count, int width, int height, uint64_t h)
{
    int order[kMaxTrees];
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order, order + count, [&](int a, int b) { return trees[a].members > trees[b].members; });
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += trees[i].members;
    const uint32_t middle = height / 2;
    const uint32_t min_width = width > height ? (width - height) / 2 : 0;
    auto covers = [&](const Tree &t) { return t.y0 < middle && middle < t.y1; };

    int chosen = -1;
    uint32_t best = 0xFFFFFFFF;
    int k = 0;
    for (; k < count && uint64_t(trees[order[k]].members) * count >= total; ++k) {
        const Tree &t = trees[order[k]];
        if (line_width(trees, count, order[k], h) > min_width && distance(t.mean_y(), middle) < best) {
            chosen = order[k];
            best = distance(t.mean_y(), middle);
        }
    }
    if (chosen >= 0 && covers(trees[chosen]))
        return chosen;
    for (; k < count; ++k) {
        const Tree &t = trees[order[k]];
        if (distance(t.mean_y(), middle) < best && line_width(trees, count, order[k], h) > min_width &&
            2 * uint64_t(t.y1 - t.y0) > h && covers(t))
            return order[k];
    }
    return chosen;
}

// Whether a glyph reaches the first or last row that can hold ink (the post
// filter whitens the border rows): it goes on beyond the image, whose rows
// reach only a little beyond the frames, so it was not held whole. A bar is
// no glyph: one that reaches across nine tenths of the image or more, stands
// three times as tall as it is wide, or fills three quarters of its box. The
// bars of a barcode run across the whole sweep, or most of it where the pen
// ran along the symbol's top or foot or started aslant, and a barcode is
// read from their widths.
bool cut_by_the_edge(const Component &k, int height)
{
    const bool top = k.min_y <= 1, bottom = int64_t{k.min_y} + k.height >= height - 1;
    if (top == bottom)
        return false;
    const bool bar = 10 * int64_t{k.height} >= 9 * int64_t{height - 2} || k.height >= 3 * uint64_t{k.width} ||
                     4 * uint64_t{k.count} >= 3 * uint64_t{k.area};
    return !bar;
}

// Writes a new image of the old width and rows rows, white but for the kept
// components, each moved up by max(top - 11, 0) rows. The components are
// erased from the source as they are copied.
int crop(ScanResult *result, const Bits &source, int top, int rows, const Component *c, const int *kept, int kept_count,
         FloodQueue &queue)
{
    Block<uint8_t> out;
    const size_t bytes = static_cast<size_t>(rows) * source.byte_width;
    if (!out.allocate(bytes))
        return SCAN_OUT_OF_MEMORY;
    std::memset(out.get(), 0xFF, bytes);
    const Bits target{source.width, rows, source.byte_width, out.get()};
    const int offset = std::max(top - 11, 0);
    for (int i = 0; i < kept_count; ++i) {
        const Component &k = c[kept[i]];
        // The queue already grew for this component while components were found.
        if (!flood(source, k.seed_x, k.seed_y, queue, [&](int x, int y) {
                if (y - offset >= 0 && y - offset < rows)
                    target.blacken(x, y - offset);
            }))
            return SCAN_OUT_OF_MEMORY;
    }
    imglib_free(result->pixels);
    result->pixels = out.release();
    result->height = rows;
    result->byte_size = static_cast<int>(bytes);
    return SCAN_OK;
}

// ---- The stages of one extraction ------------------------------------------

// The components found and how long the flood queue got on the way.
struct Found {
    int components; // kept by the density rule
    size_t peak_queue;
};

// The typical glyph, the text band and the components it leaves.
struct Measured {
    Typical typical; // as measured, before the chosen line refines it
    Band band;
    int in_band; // the first in_band entries of the table
};

// What goes into the crop: the components kept, the rows the line spans (as
// the crop's top and bottom), the height of the crop, and whether the
// image's edge cuts the line.
struct Line {
    int kept; // the first kept entries of Extraction::kept, band indices
    int top, bottom;
    int rows;
    bool cut;
};

// One extraction: its work space, and what each stage found, in the order the
// stages run. A stage that was not reached leaves its part empty.
struct Extraction {
    Block<Component> table;
    Block<uint32_t> rows; // per image row: black pixels; then two rows of band work space
    FloodQueue queue;
    Block<Pair> pairs;
    Block<Node> nodes;
    Block<uint64_t> sums;
    Block<int> kept;

    std::optional<Found> found;
    std::optional<Measured> measured;
    std::optional<int> trees; // trees when grouping stopped; nodes hold them
    std::optional<uint32_t> chosen_root;
    std::optional<Line> line;
};

// Finds the components of the image: the table fills, and each row counts
// its black pixels.
int find(Extraction &x, const Bits &source)
{
    int n = 0;
    const int code = find_components(source, x.table.get(), x.rows.get(), n, x.queue);
    x.found = Found{n, x.queue.peak()};
    return code;
}

// The components that reach into the band move to the front of the table, in
// their order; all of them stay when no band edge was found.
int within_band(Component *table, int n, const Band &band)
{
    if (!band.top_found && !band.bottom_found)
        return n;
    int left = 0;
    for (int i = 0; i < n; ++i) {
        const Component &k = table[i];
        if (int64_t(k.min_y) <= band.bottom && int64_t(k.min_y) + k.height - 1 >= band.top)
            table[left++] = k;
    }
    return left;
}

// Measures the typical glyph and finds the text band, which then keeps the
// components that reach into it.
Measured measure(Extraction &x, int image_height)
{
    const int H = image_height;
    const Typical typical = typical_component(x.table.get(), x.found->components, H);
    const Band band = text_band(x.rows.get(), H, typical.height, x.sums.get(), x.rows.get() + H, x.rows.get() + 2 * H);
    return {typical, band, within_band(x.table.get(), x.found->components, band)};
}

// Few components: all of them are kept, over the image's whole height.
Line whole_band(Extraction &x, int image_height)
{
    const Component *c = x.table.get();
    const int n = x.measured->in_band;
    bool cut = false;
    for (int i = 0; i < n; ++i) {
        x.kept[i] = i;
        cut = cut || cut_by_the_edge(c[i], image_height);
    }
    return {n, 0, image_height - 1, image_height - 1 + 21, cut};
}

// Groups the band's components into trees and records the first kMaxTrees
// of them; returns how many were recorded.
int group_band(Extraction &x, int image_height, Tree *trees)
{
    const Component *c = x.table.get();
    const int n = x.measured->in_band;
    const Typical &typ = x.measured->typical;
    const size_t pair_count = make_pairs(c, n, typ, image_height, x.pairs.get());
    x.trees = group_components(c, n, x.pairs.get(), pair_count, typ.height, x.nodes.get());
    return make_trees(c, n, x.nodes.get(), trees);
}

// The chosen tree grown by the trees around it that join it: first those
// above it outward, then those below. Its components, and those of the trees
// that joined, are kept.
Line grow_line(Extraction &x, Tree *trees, int recorded, int image_height)
{
    const Component *c = x.table.get();
    const int n = x.measured->in_band;
    const uint32_t chosen_root = *x.chosen_root;
    Node *nodes = x.nodes.get();

    // From the lowest tree to the highest.
    std::stable_sort(trees, trees + recorded, [](const Tree &a, const Tree &b) { return a.mean_y() > b.mean_y(); });
    int at = 0;
    while (trees[at].root != chosen_root)
        ++at;
    // The chosen line's own characters refine the typical size.
    Typical typ = x.measured->typical;
    for (int i = 0; i < n; ++i)
        if (find_root(nodes, i) == chosen_root) {
            const uint64_t next = typ.count + 1;
            typ.area = (typ.area * typ.count + c[i].area) / next;
            typ.height = (typ.height * typ.count + c[i].height) / next;
            typ.width = (typ.width * typ.count + c[i].width) / next;
            typ.count = next;
        }
    const uint32_t h = static_cast<uint32_t>(std::min<uint64_t>(typ.height, 0xFFFFFFFF));

    Tree line = trees[at];
    bool joined[kMaxTrees] = {};
    int later[kMaxTrees];
    int later_count = 0;
    int rejected = -1;
    auto visit = [&](int k) {
        const TreeBox last = rejected >= 0 ? trees[rejected].box() : TreeBox{};
        if (!joins_chosen(line.box(), trees[k].box(), rejected >= 0 ? &last : nullptr, h)) {
            rejected = k;
            return;
        }
        joined[k] = true;
        if (trees[k].members >= 2 && 4 * trees[k].pixels > line.pixels)
            line.grow(trees[k]);
        else
            later[later_count++] = k;
    };
    for (int k = at + 1; k < recorded; ++k)
        visit(k);
    for (int k = at - 1; k >= 0; --k)
        visit(k);
    for (int i = 0; i < later_count; ++i)
        line.grow(trees[later[i]]);

    joined[at] = true;
    for (int k = 0; k < recorded; ++k)
        nodes[trees[k].root].record = k;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const int record = nodes[find_root(nodes, i)].record;
        if (record >= 0 && joined[record])
            x.kept[kept++] = i;
    }
    bool cut = false;
    for (int i = 0; i < n; ++i)
        cut = cut || (find_root(nodes, i) == chosen_root && cut_by_the_edge(c[i], image_height));
    const int top = static_cast<int>(line.y0), bottom = static_cast<int>(line.y1);
    return {kept, top, bottom, bottom - top + 23, cut};
}

// Cuts the image down to its middle line, the stages' results going to x.
int extract_line(ScanResult *result, Extraction &x)
{
    if (!result)
        return SCAN_INTERNAL_ERROR;
    if (result->pixel_mode != 8)
        return SCAN_BAD_IMAGE_MODE;
    if (result->width <= 0 || result->height <= 0 || !result->pixels)
        return SCAN_OK;
    // Rows that cannot hold the width are not a 1-bit image of that size.
    if (result->byte_width < (result->width + 7) / 8 ||
        result->byte_size < int64_t(result->height) * result->byte_width)
        return SCAN_BAD_IMAGE_MODE;

    const int W = result->width, H = result->height;
    const Bits source{W, H, result->byte_width, result->pixels};

    if (!x.table.allocate(kMaxComponents) || !x.rows.allocate(size_t(H) * 3))
        return SCAN_OUT_OF_MEMORY;
    std::memset(x.rows.get(), 0, size_t(H) * 3 * sizeof(uint32_t));
    if (!x.queue.init())
        return SCAN_OUT_OF_MEMORY;
    if (const int code = find(x, source))
        return code;
    const int n = x.found->components;
    if (n <= 1)
        return SCAN_OK;
    if (!x.pairs.allocate(size_t(n) * n / 2) || !x.nodes.allocate(n) || !x.sums.allocate(H) || !x.kept.allocate(n))
        return SCAN_OUT_OF_MEMORY;

    x.measured = measure(x, H);
    if (x.measured->in_band < kFewComponents) {
        x.line = whole_band(x, H);
    } else {
        Tree trees[kMaxTrees];
        const int recorded = group_band(x, H, trees);
        const int middle = choose_middle_tree(trees, recorded, W, H, x.measured->typical.height);
        if (middle < 0)
            return SCAN_OK;
        x.chosen_root = trees[middle].root;
        x.line = grow_line(x, trees, recorded, H);
    }

    // A line that the image's edge cuts is no line to read: the crop is left
    // white, so that recognition reads nothing rather than glyphs cut short
    // (a '2' without its foot reads as a '7', and one check digit in ten
    // would let such a misread line through). What counts is the line's own
    // glyphs; pieces of the print around it that joined it may be cut.
    const Line &line = *x.line;
    return crop(result, source, line.top, line.rows, x.table.get(), x.kept.get(), line.cut ? 0 : line.kept, x.queue);
}

// The trace of an extraction: what its stages found, as far as they ran.
void record(const Extraction &x, Trace &trace)
{
    if (!x.found)
        return;
    trace.components = x.found->components;
    trace.peak_queue = x.found->peak_queue;
    if (!x.measured)
        return;
    const Measured &m = *x.measured;
    trace.typical_area = static_cast<uint32_t>(m.typical.area);
    trace.typical_height = static_cast<uint32_t>(m.typical.height);
    trace.typical_width = static_cast<uint32_t>(m.typical.width);
    trace.typical_count = static_cast<uint32_t>(m.typical.count);
    trace.band_top_found = m.band.top_found;
    trace.band_bottom_found = m.band.bottom_found;
    trace.band_top = m.band.top;
    trace.band_bottom = m.band.bottom;
    trace.band.assign(x.table.get(), x.table.get() + m.in_band);
    if (x.trees) {
        trace.trees = *x.trees;
        trace.tree.resize(m.in_band);
        for (int i = 0; i < m.in_band; ++i)
            trace.tree[i] = static_cast<int>(find_root(x.nodes.get(), i));
    }
    if (x.chosen_root)
        trace.chosen = static_cast<int>(*x.chosen_root);
    if (x.line) {
        trace.kept.assign(x.kept.get(), x.kept.get() + x.line->kept);
        trace.crop_top = x.line->top;
        trace.crop_bottom = x.line->bottom;
        trace.clipped = x.line->cut;
    }
}

} // namespace

bool joins_chosen(const TreeBox &m, const TreeBox &k, const TreeBox *last_rejected, uint32_t h)
{
    const bool x_overlap = k.x0 < m.x1 && m.x0 < k.x1;
    const bool y_overlap = k.y0 < m.y1 && m.y0 < k.y1;
    const uint64_t dy = distance(m.mean_y, k.mean_y);
    const uint32_t k_height = k.y1 - k.y0;
    bool accept = y_overlap && !x_overlap;
    if (x_overlap) {
        if ((m.pixels / std::max<uint64_t>(k.pixels, 1) <= 10 && k.members > 1) ||
            (m.members / std::max<uint32_t>(k.members, 1) < 2 && m.members > 9)) {
            accept = y_overlap && 2 * dy < h;
        } else if (k.members > 1 || k_height < h) {
            const uint32_t gap = k.y0 >= m.y1 ? k.y0 - m.y1 : m.y0 >= k.y1 ? m.y0 - k.y1 : 0;
            accept = y_overlap || dy < h || 2 * uint64_t(gap) < h;
        } else {
            const int64_t overlap = int64_t(std::min(m.y1, k.y1)) - int64_t(std::max(m.y0, k.y0));
            accept = overlap > 8;
        }
    }
    if (accept && last_rejected) {
        // Beyond the last rejected tree, seen from the chosen one.
        const int64_t d1 = int64_t(m.mean_y) - k.mean_y;
        const int64_t d2 = int64_t(m.mean_y) - last_rejected->mean_y;
        if ((d1 > 0 && d2 > 0 && d2 < d1) || (d1 <= 0 && d2 <= 0 && d2 > d1))
            accept = false;
    }
    if (accept && k.members == 1 && k_height > 4 * uint64_t(h))
        accept = false;
    return accept;
}

int extract(ScanResult *result, Trace *trace)
{
    Extraction x;
    const int code = extract_line(result, x);
    if (trace)
        record(x, *trace);
    return code;
}

} // namespace lineextract

int extract_text_line(ScanResult *result)
{
    return lineextract::extract(result, nullptr);
}
