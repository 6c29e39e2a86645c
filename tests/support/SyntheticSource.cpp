/*
 * Paints numbered pictures and sine tones straight into the buffers of a frame that the caller has
 * already allocated and described. A picture is built in layers, each overwriting the one below,
 * and the layers above the background change luma alone. A tone is computed sample by sample and
 * stored in whichever supported layout and format the frame declares. Nothing is kept between
 * calls, so frames can be filled in any order.
 */
#include "SyntheticSource.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace vidmorph::test {

namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// 5x7 digits, one row per byte, bit 4 is the leftmost column.
constexpr std::array<std::array<uint8_t, kGlyphHeight>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 9
}};

// Clips to the picture, so a rectangle may hang over an edge. Chroma stays as the background left
// it.
void FillRect(AVFrame& frame, int x0, int y0, int w, int h, uint8_t luma)
{
    for (int y = std::max(y0, 0); y < std::min(y0 + h, frame.height); ++y) {
        uint8_t* row = frame.data[0] + y * frame.linesize[0];
        for (int x = std::max(x0, 0); x < std::min(x0 + w, frame.width); ++x)
            row[x] = luma;
    }
}

// Digits scale with the picture so they survive downscaling and lossy coding.
void DrawCounter(AVFrame& frame, int64_t index)
{
    // A 240-line picture gets scale 4, so a digit covers 20x28 pixels; the floor of 2 applies
    // below 120 lines.
    const int scale = std::max(2, frame.height / 60);
    const int cell = (kGlyphWidth + 1) * scale;
    const int margin = scale;
    const std::string text = std::to_string(index);
    const int width = static_cast<int>(text.size()) * cell + scale;
    FillRect(frame, margin, margin, width + 2 * scale, (kGlyphHeight + 2) * scale, 16);
    int left = margin + 2 * scale;
    for (char ch : text) {
        // Needs a non-negative index: a minus sign would fall outside the digit table.
        const auto& glyph = kDigits[ch - '0'];
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int col = 0; col < kGlyphWidth; ++col)
                if (glyph[row] & (0x10 >> col))
                    FillRect(frame, left + col * scale, margin + (row + 1) * scale, scale, scale, 235);
        left += cell;
    }
}

void DrawBackground(AVFrame& frame, int64_t index, int shade)
{
    for (int y = 0; y < frame.height; ++y) {
        uint8_t* row = frame.data[0] + y * frame.linesize[0];
        // Luma stays within 32 to 191, darker than the box (220) and the digits (235).
        for (int x = 0; x < frame.width; ++x)
            row[x] = static_cast<uint8_t>(32 + (x + y + 3 * index) % 160);
    }
    for (int y = 0; y < frame.height / 2; ++y) {
        uint8_t* u = frame.data[1] + y * frame.linesize[1];
        uint8_t* v = frame.data[2] + y * frame.linesize[2];
        for (int x = 0; x < frame.width / 2; ++x) {
            // U varies by row and shade, V by column and index: the top row's U is 64, 104, 144
            // for shades 0, 1, 2.
            u[x] = static_cast<uint8_t>(64 + (y + shade * 40) % 128);
            v[x] = static_cast<uint8_t>(64 + (x + 2 * index) % 128);
        }
    }
}

void DrawMovingBox(AVFrame& frame, int64_t index)
{
    const int size = frame.height / 4;
    const int travel = frame.width - size;
    // The box bounces between the edges: at 320x240 travel is 260, so index 65 puts it at the
    // right edge and index 100 back at 120. The picture must be wider than a quarter of its
    // height, or the modulo divides by zero.
    const int x = static_cast<int>((index * 4) % (2 * travel));
    FillRect(frame, x < travel ? x : 2 * travel - x, frame.height / 2, size, size, 220);
}

void StoreSample(AVFrame& frame, int channel, int i, double value)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format);
    // Interleaved channels share plane 0: in stereo, sample 3 of channel 1 is slot 7.
    const int slot = planar ? i : i * channels + channel;
    uint8_t* base = frame.extended_data[planar ? channel : 0];
    // Reducing the format to its packed twin lets one case serve both layouts.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t*>(base)[slot] = static_cast<int16_t>(std::lrint(value * INT16_MAX));
        break;
    case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t*>(base)[slot] = static_cast<int32_t>(std::lrint(value * INT32_MAX));
        break;
    case AV_SAMPLE_FMT_FLT:
        reinterpret_cast<float*>(base)[slot] = static_cast<float>(value);
        break;
    default:
        throw std::runtime_error(std::string("no tone writer for sample format ") + av_get_sample_fmt_name(format));
    }
}

} // namespace

void FillPicture(AVFrame& frame, int64_t index, int shade)
{
    // The background must come first, as it rewrites the whole luma plane.
    DrawBackground(frame, index, shade);
    DrawMovingBox(frame, index);
    DrawCounter(frame, index);
}

// toneHz needs an entry for each channel. Passing the running sample count keeps the phase
// continuous across frames: after 1024 samples, the next call starts at 1024.
void FillTone(AVFrame& frame, int64_t firstSample, const std::vector<double>& toneHz)
{
    for (int c = 0; c < frame.ch_layout.nb_channels; ++c) {
        const double step = 2 * std::numbers::pi * toneHz[c] / frame.sample_rate;
        for (int i = 0; i < frame.nb_samples; ++i)
            StoreSample(frame, c, i, 0.5 * std::sin(step * static_cast<double>(firstSample + i)));
    }
}

} // namespace vidmorph::test
