#pragma once
// What the first pass of a two-pass encoding in the MPEG video family
// (MPEG-1/2/4, H.263, the MS-MPEG-4 and WMV 1/2 variants, MJPEG) tells the
// second about the bits its pictures need.
#include "engine/LibPtr.h"

#include <optional>

namespace vidmorph {

// The least bit rate, bits per second, at which the encoder's second pass
// can fit the pictures the statistics text describes: every picture at the
// coarsest quantizer its rate control allows. None when the text holds no
// statistics of that family.
std::optional<double> LeastPassTwoBitRate(const char* stats, const AVCodecContext& encoder);

} // namespace vidmorph
