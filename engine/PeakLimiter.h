#pragma once
// Brings a mix whose sum may exceed full scale back to 16 bits without
// clipping it: the level stays as mixed until a sample would clip, and only
// then drops, just enough, recovering slowly once the loud part is over.
#include <cstdint>

namespace vidmorph {

class TPeakLimiter {
public:
    // count frames of channels interleaved float samples (full scale 1.0) at
    // rate Hz into as many 16-bit frames; the gain carries on from the call
    // before, so a stream is converted block by block.
    void ToS16(const float* in, int16_t* out, int count, int channels, int rate);

private:
    double gain_ = 1.0;
    int64_t holdLeft_ = 0; // frames the gain stays where the last peak put it
};

} // namespace vidmorph
