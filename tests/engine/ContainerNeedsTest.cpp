// The subtitle encoder a container brings for a source that names none: only
// one that can take the source's kind of subtitles.
#include "binding/LibAV.h"
#include "binding/AVFormatHlpr.h"
#include "engine/ContainerNeeds.h"

#include <gtest/gtest.h>

namespace vidmorph {
namespace {

TEST(ContainerNeeds, DefaultSubtitleEncoderTakesOnlyTheSourcesKind)
{
    ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError();
    const struct {
        const char* Format;
        AVCodecID Source;
        AVCodecID Encoder; // none: the subtitles are left out
    } cases[] = {
        {"matroska", AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS},
        {"matroska", AV_CODEC_ID_ASS, AV_CODEC_ID_ASS},
        {"webm", AV_CODEC_ID_SUBRIP, AV_CODEC_ID_WEBVTT},
        {"matroska", AV_CODEC_ID_DVD_SUBTITLE, AV_CODEC_ID_NONE}, // pictures cannot become text
        {"matroska", AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_NONE},
        {"matroska", AV_CODEC_ID_NONE, AV_CODEC_ID_NONE},
        {"mp4", AV_CODEC_ID_SUBRIP, AV_CODEC_ID_NONE}, // the container names no subtitle codec
    };
    for (const auto& c : cases) {
        const AVOutputFormat* format = lib::av_guess_format(c.Format, nullptr, nullptr);
        ASSERT_NE(format, nullptr) << c.Format;
        const AVCodec* encoder = DefaultSubtitleEncoder(format, c.Source);
        EXPECT_EQ(encoder ? encoder->id : AV_CODEC_ID_NONE, c.Encoder) << c.Format << " " << c.Source;
    }
}

} // namespace
} // namespace vidmorph
