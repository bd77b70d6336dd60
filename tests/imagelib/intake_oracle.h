// Plain versions of frame intake's filter and of its filter counter, to
// predict which frames leave intake filtered.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "imagelib_support.h"

// Every pixel of the inner area against its own 5x5 count.
inline std::pair<Pixels, int> naive_filter(const Pixels &in)
{
    Pixels out = in;
    int changed = 0;
    for (int y = 2; y <= in.height - 3; ++y)
        for (int x = 2; x <= in.width - 3; ++x) {
            int count = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    count += in.at(x + dx, y + dy);
            if (in.at(x, y) && count < 15) {
                out.at(x, y) = 0;
                ++changed;
            } else if (!in.at(x, y) && count > 20) {
                out.at(x, y) = 1;
                ++changed;
            }
        }
    return {out, changed};
}

struct FilterPrediction {
    std::vector<bool> filtered; // per frame, in order: leaves intake filtered
    std::vector<int> counters;  // the counter after each frame of the running phase
    int final_counter = 0;
};

// Frames of full height: ten frames of warm-up decide on more than 5 % of
// the pixels changed; then each frame moves the counter by whether more than
// 4 % of the pixels of the eleven frames held were changed, and the oldest
// frame leaves filtered while the counter is up.
inline FilterPrediction predict_filtered(const std::vector<int> &changes, int width, int height)
{
    FilterPrediction p;
    const size_t n = changes.size();
    const size_t warm = std::min<size_t>(n, 10);
    int64_t sum = 0;
    for (size_t i = 0; i < warm; ++i)
        sum += changes[i];
    int counter = sum * 100 > int64_t(warm) * height * width * 5 ? 1 : 0;
    for (size_t i = 10; i < n; ++i) {
        sum += changes[i];
        const bool noisy = sum * 100 > int64_t{width} * height * 4 * 11;
        counter = counter == 0 ? (noisy ? 1 : 0) : noisy ? std::min(counter + 1, 10) : counter - 1;
        p.counters.push_back(counter);
        p.filtered.push_back(counter != 0);
        sum -= changes[i - 10];
    }
    while (p.filtered.size() < n)
        p.filtered.push_back(counter != 0);
    p.final_counter = counter;
    return p;
}
