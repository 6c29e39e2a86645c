#include "engine/PassStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace vidmorph {

namespace {

struct TPassPicture {
    int Type = AV_PICTURE_TYPE_P;
    double Lambda = 0;       // the quantizer the first pass used, lambda units
    double TextureBits = 0;  // scale inversely with the quantizer
    double FixedBits = 0;    // motion vectors and headers, whatever the quantizer
};

// One picture's entry: " in:N out:N type:T q:Q itex:I ptex:P mv:M misc:X ...".
std::optional<TPassPicture> ReadPicture(const std::string& entry)
{
    int in = 0, out = 0, type = 0, intraBits = 0, interBits = 0, motionBits = 0, otherBits = 0;
    float lambda = 0;
    if (std::sscanf(entry.c_str(), " in:%d out:%d type:%d q:%f itex:%d ptex:%d mv:%d misc:%d", &in, &out, &type,
            &lambda, &intraBits, &interBits, &motionBits, &otherBits)
        != 8)
        return std::nullopt;
    return TPassPicture {type, lambda, static_cast<double>(intraBits) + interBits,
        static_cast<double>(motionBits) + otherBits};
}

// The coarsest quantizer of a picture type, as the encoder's rate control
// bounds it: intra and bidirectional pictures are held at a factor of the
// predicted ones' bound.
double CoarsestLambda(const AVCodecContext& encoder, int type)
{
    int64_t lmax = 0;
    if (!encoder.priv_data || lib::av_opt_get_int(encoder.priv_data, "lmax", 0, &lmax) < 0)
        lmax = int64_t {encoder.qmax} * FF_QP2LAMBDA;
    double lambda = static_cast<double>(lmax);
    if (type == AV_PICTURE_TYPE_I)
        lambda = std::floor(lambda * std::fabs(encoder.i_quant_factor) + encoder.i_quant_offset + 0.5);
    else if (type == AV_PICTURE_TYPE_B)
        lambda = std::floor(lambda * std::fabs(encoder.b_quant_factor) + encoder.b_quant_offset + 0.5);
    return std::clamp(lambda, 1.0, static_cast<double>(FF_LAMBDA_MAX));
}

double FramesPerSecond(const AVCodecContext& encoder)
{
    if (encoder.framerate.num > 0 && encoder.framerate.den > 0)
        return av_q2d(encoder.framerate);
    return encoder.time_base.num > 0 ? 1.0 / av_q2d(encoder.time_base) : 0.0;
}

} // namespace

std::optional<double> LeastPassTwoBitRate(const char* stats, const AVCodecContext& encoder)
{
    const double fps = FramesPerSecond(encoder);
    if (!stats || fps <= 0)
        return std::nullopt;
    double bits = 0;
    int pictures = 0;
    for (const char* entry = stats; *entry;) {
        const char* end = std::strchr(entry, ';');
        const std::string text(entry, end ? end : entry + std::strlen(entry));
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
            const std::optional<TPassPicture> picture = ReadPicture(text);
            if (!picture)
                return std::nullopt;
            bits += (picture->TextureBits + 1) * picture->Lambda / CoarsestLambda(encoder, picture->Type)
                + picture->FixedBits;
            ++pictures;
        }
        if (!end)
            break;
        entry = end + 1;
    }
    if (pictures == 0)
        return std::nullopt;
    // The encoder reserves room for pictures held back by B-frames: skipped
    // predicted pictures of a macroblock's bit each and a header.
    const int macroblocks = ((encoder.width + 15) / 16) * ((encoder.height + 15) / 16);
    const int reserved = std::max(encoder.max_b_frames, 0);
    bits += reserved * (2.0 * FF_QP2LAMBDA / CoarsestLambda(encoder, AV_PICTURE_TYPE_P) + macroblocks + 10);
    return bits * fps / (pictures + reserved);
}

} // namespace vidmorph
