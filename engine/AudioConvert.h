#pragma once
// Sample conversions of the audio path, all on libswresample: decoded blocks
// to packed 16-bit samples, channel and rate changes, and the encoder's
// sample format.
#include "engine/LibPtr.h"

#include <cstdint>
#include <new>
#include <vector>

namespace vidmorph {

// The format of the blocks between decoding and the encoder's conversion.
constexpr AVSampleFormat BlockSampleFormat = AV_SAMPLE_FMT_S16;
constexpr int BlockSampleSize = 2;

// A ready converter, or null when the libraries cannot convert between the
// two. A layout without channel order stands for the usual one of its count.
SwrContextPtr MakeSampleConverter(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
    const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate);

// A converter that mixes the usual layout of inChannels down to outLayout
// with the usual weights: front at full level, centre and surrounds 3 dB
// lower, the LFE left out. Its output is packed float and not normalised,
// so a mix louder than full scale is kept for a TPeakLimiter to bring down
// where it happens, rather than every mix being made quieter in advance.
// Null when the libraries cannot convert between the two.
SwrContextPtr MakeDownmixer(int inChannels, int inRate, const AVChannelLayout& outLayout, int outRate);

// The usual layout of a channel count.
AVChannelLayout DefaultLayout(int channels);

// Makes a work buffer hold at least size bytes; it never shrinks, so the
// steady state allocates nothing. Throws FFMpegException(failure) when
// memory runs out.
void GrowBuffer(std::vector<uint8_t>& buffer, size_t size, const char* failure);

} // namespace vidmorph
