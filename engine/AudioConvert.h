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

// The usual layout of a channel count.
AVChannelLayout DefaultLayout(int channels);

// Makes a work buffer hold at least size bytes; it never shrinks, so the
// steady state allocates nothing. Throws FFMpegException(failure) when
// memory runs out.
void GrowBuffer(std::vector<uint8_t>& buffer, size_t size, const char* failure);

} // namespace vidmorph
