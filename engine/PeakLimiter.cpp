#include "engine/PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vidmorph {

namespace {

// The loudest sample a 16-bit frame may get: one step below the rail, so a
// limited peak is never flattened.
constexpr double Ceiling = 32767.0 / 32768.0;
// A peak holds the gain this long, so that the periods of a loud low tone
// find it unchanged and are not modulated; then the gain returns to 1 with
// this time constant.
constexpr double HoldSeconds = 0.05;
constexpr double ReleaseSeconds = 0.3;

} // namespace

void TPeakLimiter::ToS16(const float* in, int16_t* out, int count, int channels, int rate)
{
    const auto hold = static_cast<int64_t>(HoldSeconds * rate);
    const double release = 1.0 - std::exp(-1.0 / (ReleaseSeconds * rate));
    for (int frame = 0; frame < count; ++frame) {
        const float* samples = in + static_cast<std::ptrdiff_t>(frame) * channels;
        double peak = 0;
        for (int channel = 0; channel < channels; ++channel)
            peak = std::max(peak, std::fabs(static_cast<double>(samples[channel])));
        if (peak * gain_ > Ceiling) {
            gain_ = Ceiling / peak;
            holdLeft_ = hold;
        } else if (holdLeft_ > 0) {
            --holdLeft_;
        } else {
            gain_ += (1.0 - gain_) * release;
        }
        int16_t* to = out + static_cast<std::ptrdiff_t>(frame) * channels;
        for (int channel = 0; channel < channels; ++channel) {
            // A sample that is not a number (a damaged stream) counts as silence.
            const double value = std::isfinite(samples[channel]) ? samples[channel] * gain_ * 32768.0 : 0.0;
            to[channel] = static_cast<int16_t>(std::clamp(std::lrint(value), -32768L, 32767L));
        }
    }
}

} // namespace vidmorph
