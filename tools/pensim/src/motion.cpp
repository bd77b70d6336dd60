// Motion of the pen: legs between turning points, each starting from rest,
// accelerating to a cruise speed that varies slowly, and braking to a stop,
// sampled once per frame period.
#include "internal.h"
#include "random.h"

#include <algorithm>
#include <cmath>

namespace pensim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSubsteps = 8;
constexpr double kLongestScanS = 60; // a sweep that would last longer is refused

// Cruise speed (cm/s) at a share p of the whole travel: the speeds of the list
// in equal parts, blended over short transitions.
double cruiseAt(const std::vector<double> &speeds, double p)
{
    const int n = static_cast<int>(speeds.size());
    if (n == 1)
        return speeds[0];
    const double x = std::clamp(p, 0.0, 1.0) * n;
    const int i = std::min(static_cast<int>(x), n - 1);
    const double f = x - i;
    const double blend = 0.15; // share of a part used to change speed, at its end
    if (i + 1 < n && f > 1 - blend) {
        const double w = 0.5 - 0.5 * std::cos(kPi * (f - (1 - blend)) / blend);
        return speeds[i] * (1 - w) + speeds[i + 1] * w;
    }
    return speeds[i];
}

// The hand's sideways path over the distance travelled: three waves of
// random length and phase, scaled to the wander asked for and stretched
// until no stretch of it runs at more than the drift angle to the line.
class HandPath {
public:
    HandPath(Rng &rng, double wanderPx, double driftDeg, double lineLength, double total)
    {
        if (!(wanderPx > 0) || !(total > 0))
            return;
        const double lengths[3] = {rng.range(0.6, 1.3), rng.range(0.25, 0.5), rng.range(0.1, 0.2)};
        for (int i = 0; i < 3; ++i) {
            k_[i] = 2 * kPi / (lengths[i] * lineLength);
            phase_[i] = rng.range(0, 2 * kPi);
            weight_[i] = rng.range(0.8, 1.2) / (1 << i);
        }
        total_ = total;
        std::copy(std::begin(k_), std::end(k_), std::begin(k0_));
        const double maxSlope = driftDeg > 0 ? std::tan(driftDeg * kPi / 180) : 1e9;
        // The steepness at full wander falls as the waves stretch: find the
        // least stretch that keeps it within the drift angle.
        auto steepness = [&](double stretch) {
            for (int i = 0; i < 3; ++i)
                k_[i] = k0_[i] / stretch;
            const auto [most, steepest] = extremes();
            scale_ = most > 0 ? wanderPx / most : 0;
            return scale_ * steepest;
        };
        if (steepness(1) > maxSlope) {
            double low = 1, high = 2;
            while (steepness(high) > maxSlope && high < 1e4)
                high *= 2;
            for (int round = 0; round < 30; ++round) {
                const double mid = std::sqrt(low * high);
                (steepness(mid) > maxSlope ? low : high) = mid;
            }
            steepness(high);
        }
        // What stretching could not bring down is taken off the wander.
        const double steepest = extremes().second;
        if (scale_ * steepest > maxSlope)
            scale_ = maxSlope / steepest;
    }

    double at(double d) const
    {
        double sum = 0;
        for (int i = 0; i < 3; ++i)
            sum += weight_[i] * std::sin(k_[i] * d + phase_[i]);
        return scale_ * sum;
    }

private:
    // Largest distance and largest slope of the unscaled path over the travel.
    std::pair<double, double> extremes() const
    {
        double most = 0, steepest = 0;
        for (double d = 0; d <= total_; d += 1.0) {
            double value = 0, slope = 0;
            for (int i = 0; i < 3; ++i) {
                value += weight_[i] * std::sin(k_[i] * d + phase_[i]);
                slope += weight_[i] * k_[i] * std::cos(k_[i] * d + phase_[i]);
            }
            most = std::max(most, std::abs(value));
            steepest = std::max(steepest, std::abs(slope));
        }
        return {most, steepest};
    }

    double k_[3] = {}, k0_[3] = {}, phase_[3] = {}, weight_[3] = {};
    double scale_ = 0, total_ = 0;
};

// The pen leaves the paper for some frames while the hand moves on: the
// frames before and after the lifted ones are fading, and from the landing on
// the pen sits shifted and turned a little.
void liftPen(const Params &params, MotionPlan &plan, double total, double pxPerMm)
{
    if (params.liftAt < 0 || params.liftFrames <= 0)
        return;
    std::size_t start = plan.poses.size();
    for (std::size_t k = 0; k < plan.poses.size(); ++k)
        if (plan.poses[k].moving && plan.poses[k].travel >= std::clamp(params.liftAt, 0.0, 1.0) * total) {
            start = k;
            break;
        }
    if (start >= plan.poses.size())
        return;
    const std::size_t n = static_cast<std::size_t>(params.liftFrames);
    const double land = params.liftLandMm * pxPerMm;
    for (std::size_t k = start; k < plan.poses.size(); ++k) {
        Pose &pose = plan.poses[k];
        const double share = std::min(1.0, double(k - start + 1) / double(n + 1));
        pose.lateral += share * land;
        pose.angleDeg += share * params.liftLandDeg;
        if (k < start + n)
            pose.lift = 1;
    }
    if (start > 0)
        plan.poses[start - 1].lift = 0.5;
    if (start + n < plan.poses.size())
        plan.poses[start + n].lift = 0.5;
}

} // namespace

MotionPlan planMotion(const Params &params, double sFirst, double sLast, double sMid, double pxPerCm, double periodUs)
{
    if (params.speedsCmS.empty())
        throw Error("no speed given");
    for (double v : params.speedsCmS)
        if (!(v > 0.05 && v < 200))
            throw Error("speeds must lie between 0.05 and 200 cm/s");
    if (!(params.accelTimeS > 0))
        throw Error("the acceleration time must be positive");

    std::vector<double> waypoints;
    const double length = sLast - sFirst;
    switch (params.sweep) {
    case Sweep::LeftToRight:
        waypoints = {sFirst, sLast};
        break;
    case Sweep::RightToLeft:
        waypoints = {sLast, sFirst};
        break;
    case Sweep::BackAndForth:
        waypoints.push_back(params.backAndForthFromRight ? sLast : sFirst);
        for (double r : params.reversalsAt)
            waypoints.push_back(sFirst + std::clamp(r, 0.0, 1.0) * length);
        waypoints.push_back(params.backAndForthFromRight ? sFirst : sLast);
        break;
    }

    MotionPlan plan;
    double total = 0;
    int lastSign = 0;
    for (std::size_t i = 1; i < waypoints.size(); ++i) {
        const double d = waypoints[i] - waypoints[i - 1];
        total += std::abs(d);
        const int sign = (d > 0) - (d < 0);
        if (sign != 0 && lastSign != 0 && sign != lastSign)
            ++plan.reversals;
        if (sign != 0)
            lastSign = sign;
    }

    Rng rng(params.seed, StreamMotion);
    const double phase1 = rng.range(0, 2 * kPi), phase2 = rng.range(0, 2 * kPi), wanderPhase = rng.range(0, 2 * kPi);
    const double vMax = *std::max_element(params.speedsCmS.begin(), params.speedsCmS.end()) * pxPerCm;
    const double accel = vMax / params.accelTimeS; // px/s^2
    const double dt = periodUs * 1e-6 / kSubsteps;
    const double tanDrift = std::tan(params.driftDeg * kPi / 180);
    const double pxPerMm = pxPerCm / 10;
    const double wanderPx = params.wanderMm * pxPerMm;
    const double offsetPx = params.offsetMm * pxPerMm;

    double s = waypoints[0], v = 0, t = 0, travelled = 0;
    auto pose = [&](double s, bool moving) {
        Pose p;
        p.s = s;
        p.moving = moving;
        p.travel = travelled;
        p.lateral = (s - sMid) * tanDrift + offsetPx +
                    wanderPx * std::sin(2 * kPi * (s - sFirst) / (0.8 * length) + wanderPhase);
        p.angleDeg = params.rotationDeg + params.twistDeg * ((s - sFirst) / length - 0.5);
        return p;
    };

    std::size_t leg = 1;
    int rest = std::max(0, params.restFramesStart);
    bool ending = false;
    const int maxFrames = static_cast<int>(kLongestScanS * 1e6 / periodUs);
    for (int k = 0;; ++k) {
        if (k >= maxFrames)
            throw Error("the sweep would last longer than a minute");
        plan.poses.push_back(pose(s, v > 0));
        if (rest > 0) {
            --rest;
            t += periodUs * 1e-6;
            continue;
        }
        if (ending)
            break;
        for (int sub = 0; sub < kSubsteps && leg < waypoints.size(); ++sub) {
            t += dt;
            const double target = waypoints[leg];
            const double dir = target >= s ? 1.0 : -1.0;
            const double remaining = std::abs(target - s);
            const double wobble =
                0.6 * std::sin(2 * kPi * t / 0.37 + phase1) + 0.4 * std::sin(2 * kPi * t / 0.61 + phase2);
            const double cruise = cruiseAt(params.speedsCmS, total > 0 ? travelled / total : 1) * pxPerCm *
                                  (1 + params.speedVariation * wobble);
            const double brake = std::sqrt(2 * accel * remaining);
            double want = std::min(cruise, brake);
            v = v < want ? std::min(want, v + accel * dt) : std::max(want, v - accel * dt);
            v = std::min(v, brake);
            const double step = v * dt;
            if (step >= remaining || remaining < 1e-3) {
                s = target;
                travelled += remaining;
                v = 0;
                ++leg;
                if (leg < waypoints.size()) {
                    rest = std::max(0, params.pauseFramesAtTurn);
                } else {
                    rest = std::max(0, params.restFramesEnd);
                    ending = true;
                }
                t += (kSubsteps - 1 - sub) * dt;
                break;
            }
            s += dir * step;
            travelled += step;
        }
    }

    // Drawn from a stream of their own, so that the knobs above keep their sweeps.
    Rng handRng(params.seed, StreamHand);
    const HandPath hand(handRng, params.handWanderMm * pxPerMm, params.handDriftDeg, length, total);
    for (Pose &p : plan.poses)
        p.lateral += hand.at(p.travel);
    liftPen(params, plan, total, pxPerMm);
    return plan;
}

} // namespace pensim
