// A small deterministic random source; each concern draws from its own stream
// so that changing one knob does not move the others.
#pragma once

#include <cmath>
#include <cstdint>

namespace pensim {

class Rng {
public:
    Rng(uint64_t seed, uint64_t stream) : state_(seed * 0x9E3779B97F4A7C15ull ^ (stream + 1) * 0xD1B54A32D192ED03ull) {}

    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; } // [0, 1)
    double range(double a, double b) { return a + (b - a) * uniform(); }
    bool chance(double p) { return p > 0 && uniform() < p; }
    // About normal with mean 0 and sigma 1: the sum of four uniforms, cheap
    // enough for a value per pixel (tails end at 3.5 sigma).
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772; }

private:
    uint64_t state_;
};

enum Stream : uint64_t {
    StreamText = 1,
    StreamMotion,
    StreamThreshold,
    StreamNoise,
    StreamDrops,
    StreamTimestamps,
    StreamInfo,
    StreamHand,
    StreamLight,
    StreamSensor,
    StreamLift,
    StreamCondition,
    StreamVariation,
    StreamPaper,
    StreamTilt,
    StreamJitter,
};

} // namespace pensim
