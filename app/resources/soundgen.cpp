// Writes the program's two signal sounds as WAV files (16-bit PCM, mono):
//   soundgen FOLDER  ->  FOLDER/ocr_read.wav, FOLDER/ocr_error.wav
// The read sound is a short rising pair of tones, the error sound two low,
// harsher buzzes. The output is the same on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;

struct Tone {
    double hz;
    int ms;
    int harmonics; // 1 = a pure tone; more odd harmonics sound harsher
    double level;  // 0 for a pause
};

std::vector<int16_t> render(const std::vector<Tone> &tones)
{
    std::vector<int16_t> samples;
    for (const Tone &t : tones) {
        const int n = kRate * t.ms / 1000;
        const int fade = kRate * 8 / 1000; // no clicks at the edges
        for (int i = 0; i < n; ++i) {
            double v = 0;
            for (int h = 1; h <= 2 * t.harmonics - 1; h += 2)
                v += std::sin(2 * std::numbers::pi * t.hz * h * i / kRate) / h;
            double envelope = 1;
            if (i < fade)
                envelope = double(i) / fade;
            else if (n - i < fade)
                envelope = double(n - i) / fade;
            samples.push_back(static_cast<int16_t>(std::lround(v * t.level * envelope * 32767)));
        }
    }
    return samples;
}

void put16(std::string &out, uint16_t v)
{
    out += char(v & 0xff);
    out += char(v >> 8);
}

void put32(std::string &out, uint32_t v)
{
    put16(out, uint16_t(v & 0xffff));
    put16(out, uint16_t(v >> 16));
}

bool write(const std::string &path, const std::vector<int16_t> &samples)
{
    const uint32_t data = uint32_t(samples.size() * 2);
    std::string out = "RIFF";
    put32(out, 36 + data);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data);
    for (int16_t s : samples)
        put16(out, uint16_t(s));
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // clang-format off
    const bool ok =
        write(folder + "/ocr_read.wav", render({{880, 90, 1, 0.5}, {1320, 140, 1, 0.5}})) &&
        write(folder + "/ocr_error.wav",
              render({{196, 160, 4, 0.35}, {0, 60, 1, 0}, {196, 220, 4, 0.35}}));
    // clang-format on
    if (!ok) {
        std::fprintf(stderr, "cannot write the sounds into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
