#pragma once
// Pictures and tones for the generated test media. Everything is a pure
// function of the frame or sample index, so a test that decodes a file can
// predict what it should see.
extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <vector>

namespace vidmorph::test {

// Fills a YUV 4:2:0 frame: a diagonal gradient scrolling with time, a bright
// box crossing the picture, and `index` burnt in as white digits on black at
// the top left. `shade` shifts the chroma so that pictures of different
// programs in one file differ.
void FillPicture(AVFrame& frame, int64_t index, int shade);

// Fills frame.nb_samples samples of a sine per channel (toneHz[c] on channel
// c), starting at sample number `firstSample` of the tone, at half scale.
void FillTone(AVFrame& frame, int64_t firstSample, const std::vector<double>& toneHz);

} // namespace vidmorph::test
