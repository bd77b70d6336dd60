// The scan image library over whole recorded scans, from the first message
// to the finished image. Byte 0: bit 0 set, the rest of the input is itself
// the recording; clear, bytes 1-4 pick a sweep of the pen simulator (scenario,
// style, seed, length of the printed line) and every further 4 bytes change
// its recording (flip, set, delete, repeat or cut bytes at an offset). Bits
// 1-2 of byte 0 pick the settings: the defaults, the frame and post filters,
// 4-bit whiteness without line extraction, or 8-bit whiteness with it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include <pensim/pensim.h>

#include "imagelib.h"
#include "imglib_callbacks.h"

namespace {

// Simulated recordings, made once each.
const std::vector<uint8_t> *simulated(const uint8_t *pick)
{
    static std::map<std::tuple<int, int, int, int>, std::vector<uint8_t>> made;
    const auto &names = pensim::scenarios();
    const auto &styles = pensim::allStyles();
    const auto key =
        std::make_tuple(pick[0] % int(names.size()), pick[1] % int(styles.size()), pick[2] % 2, pick[3] % 2);
    auto found = made.find(key);
    if (found != made.end())
        return &found->second;
    if (made.size() > 400)
        made.clear();
    const uint32_t seed = uint32_t(std::get<2>(key)) + 1;
    const size_t lengths[] = {6, 14};
    const std::string text = pensim::makeCodeline(seed).substr(0, lengths[std::get<3>(key)]);
    try {
        pensim::Scan scan = pensim::simulate(
            pensim::scenario(names[size_t(std::get<0>(key))].name, styles[size_t(std::get<1>(key))].style, seed, text));
        return &(made[key] = std::move(scan.dat));
    } catch (const std::exception &) {
        return nullptr;
    }
}

void mutate(std::vector<uint8_t> &dat, const uint8_t *ops, size_t count)
{
    for (size_t i = 0; i + 4 <= count && !dat.empty(); i += 4) {
        const int kind = ops[i] & 3, value = ops[i] >> 2;
        const size_t at = (ops[i + 1] | ops[i + 2] << 8 | size_t(ops[i + 3]) << 16) % dat.size();
        switch (kind) {
        case 0:
            dat[at] ^= uint8_t(value + 1);
            break;
        case 1:
            dat[at] = uint8_t(value * 4 + (value >> 4));
            break;
        case 2:
            if (value == 63)
                dat.resize(at);
            else
                dat.erase(dat.begin() + long(at), dat.begin() + long(std::min(dat.size(), at + value + 1)));
            break;
        default: {
            const std::vector<uint8_t> stretch(dat.begin() + long(at),
                                               dat.begin() + long(std::min(dat.size(), at + value + 1)));
            dat.insert(dat.begin() + long(at), stretch.begin(), stretch.end());
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> dat;
    if (data[0] & 1) {
        dat.assign(data + 1, data + size);
    } else {
        if (size < 5)
            return 0;
        const std::vector<uint8_t> *scan = simulated(data + 1);
        if (!scan)
            return 0;
        dat = *scan;
        mutate(dat, data + 5, size - 5);
    }

    fuzzcb::init();
    ScanSettings *settings = scan_settings_create();
    switch ((data[0] >> 1) & 3) {
    case 1:
        settings->raster_filter = 1;
        settings->post_filter = 1;
        break;
    case 2:
        settings->binarize = 0;
        settings->pixels_per_byte = 2;
        settings->line_extraction = 0;
        break;
    case 3:
        settings->binarize = 0; // line extraction refuses the 8-bit whiteness
        settings->pixels_per_byte = 1;
        break;
    default:
        break;
    }
    // Skew by line following instead of by chunks.
    settings->adjust_deskew_asian = (data[0] >> 3) & 1;
    imglib_use_settings(settings);
    scan_settings_destroy(&settings);

    size_t offset = 0;
    while (offset < dat.size()) {
        int consumed = -1;
        const int status = imglib_process(dat.data() + offset, dat.size() - offset, &consumed);
        if (status < 0 || status > 10 || consumed < 0 || size_t(consumed) > dat.size() - offset)
            __builtin_trap();
        offset += consumed > 0 ? size_t(consumed) : 1;
    }
    if (fuzzcb::exit() < 0)
        __builtin_trap();
    return 0;
}
