/*
 * Follows an option's name and text from the engine's setters to the FFmpeg contexts that use it.
 * SetOption and SetLibraryOption first store a value in contexts the engine keeps as templates,
 * CodecOptContexts (index 0 for video, 1 for sound) and FormatOptContext, note accepted names in
 * OptNames and hold codec-specific text in PrivateOptions. ApplyLibraryOptions then copies from a
 * template to a real encoder or muxer context, limited by option flags. A last table covers
 * finding codecs by name. Tests that count library errors swap the log callback, which belongs to
 * the whole process, and set the default one afterwards.
 */
#include "tests/engine/OptionFixture.h"

namespace vidmorph {
namespace {

// The engine keeps ownership of the template; callers only borrow the pointer and must not free
// it.
AVCodecContext* VideoOptions(TCustomFFmpeg& e)
{
    return e.CodecOptContexts[0].get();
}

// The child search reaches the private options of a codec or muxer, where scan_offset, mpeg_quant
// and muxrate are kept. When the option is not found, value stays -1, which no caller expects, so
// the caller's comparison fails as well.
int64_t IntOption(void* object, const char* name)
{
    int64_t value = -1;
    EXPECT_GE(lib::av_opt_get_int(object, name, AV_OPT_SEARCH_CHILDREN, &value), 0) << name;
    return value;
}

TEST_F(OptionTest, GenericOptionsAreSetAndRecordedByTheLibrarysName)
{
    EXPECT_TRUE(engine.OptNames.empty());
    // A blank name, a blank value and a value the library rejects all return false here without an
    // exception, and none of them may leave a name behind.
    EXPECT_FALSE(engine.SetLibraryOption("b", "  "));
    EXPECT_FALSE(engine.SetLibraryOption(" ", "1"));
    EXPECT_FALSE(engine.SetLibraryOption("b", "abc")); // the library rejects the value
    EXPECT_TRUE(engine.OptNames.empty());

    engine.SetOption("vb", "800000");
    EXPECT_EQ(VideoOptions(engine)->bit_rate, 800000);
    EXPECT_FALSE(Logged("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"));
    engine.SetOption("g", "12");
    EXPECT_TRUE(engine.SetLibraryOption("gop", "15"));
    EXPECT_EQ(VideoOptions(engine)->gop_size, 15);
    EXPECT_TRUE(engine.SetLibraryOptionInt("packetsize", 2324));
    EXPECT_EQ(engine.FormatOptContext->packet_size, 2324u);
    // OptNames gets one entry for each accepted call, in call order: vb is noted as b, gop as g,
    // and the second setting of g adds a second entry instead of replacing the first.
    EXPECT_EQ(engine.OptNames, (std::vector<std::string> {"b", "g", "g", "packetsize"}));
}

// A name no option has, or a value its option refuses, would otherwise be
// dropped without a word and the conversion run without it.
TEST_F(OptionTest, UnknownNamesAndRefusedValuesAreRefused)
{
    // These go through SetOption, which throws. SetLibraryOption reports the same refusal of b=abc
    // by returning false.
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"foo", "1"}, "Unknown option foo"},
        {{"crff", "18"}, "Unknown option crff"},
        {{"b", "abc"}, "Invalid value abc for option b"},
        {{"g", "x"}, "Invalid value x for option g"},
    };
    for (const auto& [option, message] : cases)
        EXPECT_EQ(Failure(option.first, option.second), message) << option.first;
    EXPECT_TRUE(engine.OptNames.empty());
}

// Names that several places know go where the user meant them: "b" is the
// video's rate ("ab" the sound's), a value that is none of the generic
// option's names goes to the codec's own option of that name, and a flag
// that moved into codecs is set there without an error line per context.
TEST_F(OptionTest, SharedNamesGoWhereTheyMean)
{
    engine.SetOption("b", "500000");
    EXPECT_EQ(engine.CodecOptContexts[0]->bit_rate, 500000);
    EXPECT_NE(engine.CodecOptContexts[1]->bit_rate, 500000);
    EXPECT_EQ(Failure("profile", "baseline"), "");
    // The text is kept unchanged as a name and value pair, to be handed over when there is an
    // encoder context to try it on.
    EXPECT_EQ(engine.PrivateOptions.back(), (std::pair<std::string, std::string> {"profile", "baseline"}));
    // The library takes a plain function pointer, so the lambda cannot capture and the counter has
    // to be static. Lower levels are more severe, so the test with <= also counts fatal and panic
    // lines.
    static int errorLines = 0;
    lib::av_log_set_callback([](void*, int level, const char*, va_list) {
        if (level <= AV_LOG_ERROR)
            ++errorLines;
    });
    EXPECT_EQ(Failure("flags", "+scan_offset"), "");
    lib::av_log_set_callback(lib::av_log_default_callback);
    EXPECT_EQ(errorLines, 0);
}

TEST_F(OptionTest, SmallBitRatesAreWarnedAbout)
{
    const std::string warning =
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    engine.SetOption("vb", "800");
    // The warning does not change the value: 800 is stored as 800 bits/s, not scaled up to kbits.
    EXPECT_EQ(VideoOptions(engine)->bit_rate, 800);
    EXPECT_TRUE(Logged(warning));
    logs.clear();
    engine.SetOption("ab", "64");
    EXPECT_EQ(engine.CodecOptContexts[1]->bit_rate, 64);
    EXPECT_TRUE(Logged(warning));
    logs.clear();
    // An empty value is accepted silently, so it must not be mistaken for a rate of 0 and set off
    // the warning.
    engine.SetOption("b", "");
    EXPECT_TRUE(logs.empty());
}

TEST_F(OptionTest, DebugOptionRaisesTheVerbosity)
{
    EXPECT_EQ(engine.Verbose, 1);
    EXPECT_TRUE(engine.SetLibraryOption("debug", "pict"));
    EXPECT_EQ(engine.Verbose, 2);
    EXPECT_EQ(LibLogLevel.load(), AV_LOG_DEBUG);
    // LibLogLevel is not reached through the engine, so the verbosity is lowered again before
    // another test runs.
    engine.SetVerbose(1);
}

TEST_F(OptionTest, AppliedValuesFollowTheFlagFilter)
{
    engine.SetOption("b", "500000");
    engine.SetOption("bufsize", "65536");
    const AVCodec* mpeg4 = lib::avcodec_find_encoder_by_name("mpeg4");
    ASSERT_NE(mpeg4, nullptr);

    CodecContextPtr video(lib::avcodec_alloc_context3(mpeg4));
    engine.ApplyLibraryOptions(video.get(), VideoOptions(engine), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->bit_rate, 500000);
    EXPECT_EQ(video->rc_buffer_size, 65536);

    // The bit rate is an audio and video option, so a filter asking for subtitle options must pass
    // it over even though the template holds 500000. The expected value is read beforehand to
    // avoid relying on the library's default.
    CodecContextPtr subtitle(lib::avcodec_alloc_context3(nullptr));
    const int64_t before = subtitle->bit_rate;
    engine.ApplyLibraryOptions(subtitle.get(), VideoOptions(engine), AV_OPT_FLAG_SUBTITLE_PARAM);
    EXPECT_EQ(subtitle->bit_rate, before);
}

// Generic values of the old libraries that became codec or muxer options of
// their own still reach the context that has them.
TEST_F(OptionTest, PrivateOptionsReachTheirEncoderAndMuxer)
{
    // One flags string has two destinations: scan_offset is now an option of the MPEG-2 encoder
    // itself, while qscale is still a bit in the generic flags field.
    EXPECT_TRUE(engine.SetLibraryOption("flags", "+scan_offset+qscale"));
    EXPECT_TRUE(engine.SetLibraryOption("muxrate", "1411200"));
    EXPECT_TRUE(engine.SetLibraryOption("mpeg_quant", "1"));

    CodecContextPtr mpeg2(lib::avcodec_alloc_context3(lib::avcodec_find_encoder_by_name("mpeg2video")));
    engine.ApplyLibraryOptions(mpeg2.get(), VideoOptions(engine), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(IntOption(mpeg2.get(), "scan_offset"), 1);
    EXPECT_TRUE(mpeg2->flags & AV_CODEC_FLAG_QSCALE);

    CodecContextPtr mpeg4(lib::avcodec_alloc_context3(lib::avcodec_find_encoder_by_name("mpeg4")));
    engine.ApplyLibraryOptions(mpeg4.get(), VideoOptions(engine), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(IntOption(mpeg4.get(), "mpeg_quant"), 1);

    AVFormatContext* raw = nullptr;
    ASSERT_GE(lib::avformat_alloc_output_context2(&raw, nullptr, "vcd", nullptr), 0);
    // Ownership passes to the smart pointer straight after the call, so a later failure still
    // frees the context.
    FormatContextPtr vcd(raw);
    engine.ApplyLibraryOptions(vcd.get(), engine.FormatOptContext.get(), AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(IntOption(vcd.get(), "muxrate"), 1411200);

    // Reset has to drop both lists, or one task's options would be applied to the next.
    engine.Reset();
    EXPECT_TRUE(engine.PrivateOptions.empty());
    EXPECT_TRUE(engine.OptNames.empty());
}

// A value kept for one encoder's own option goes only where that option is
// the encoder's own: the AAC encoder's generic "profile" is a number, and
// setting "high" there logged "Unable to parse option value" in every task.
TEST_F(OptionTest, PrivateValuesLeaveOtherEncodersAlone)
{
    ASSERT_TRUE(engine.SetLibraryOption("profile", "high"));
    CodecContextPtr x264(lib::avcodec_alloc_context3(lib::avcodec_find_encoder_by_name("libx264")));
    CodecContextPtr aac(lib::avcodec_alloc_context3(lib::avcodec_find_encoder_by_name("aac")));
    // Read before anything is applied, as the value that must still be there afterwards.
    const int aacProfile = aac->profile;
    static int errorLines = 0;
    lib::av_log_set_callback([](void*, int level, const char*, va_list) {
        if (level <= AV_LOG_ERROR)
            ++errorLines;
    });
    // Both encoders are set up while errors are counted: x264 must accept the text, and AAC must
    // never be offered it.
    engine.ApplyLibraryOptions(x264.get(), VideoOptions(engine), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    engine.ApplyLibraryOptions(aac.get(), engine.CodecOptContexts[1].get(),
        AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    lib::av_log_set_callback(lib::av_log_default_callback);
    EXPECT_EQ(errorLines, 0);
    EXPECT_EQ(aac->profile, aacProfile);
    uint8_t* text = nullptr;
    // The child search looks at the encoder's private options before the generic ones, so this
    // reads x264's own text option and not the numeric profile of the context.
    ASSERT_GE(lib::av_opt_get(x264.get(), "profile", AV_OPT_SEARCH_CHILDREN, &text), 0);
    // av_opt_get allocates the string, and the caller has to free it.
    const AVMemoryPtr<uint8_t> owned(text);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "high");
}

TEST_F(OptionTest, CodecLookupByName)
{
    // Name, Type and Encoder are the arguments; Found, Id and Error are the expected answers. An
    // empty name counts as found with no codec. A codec that exists for another media type, such
    // as mp2 asked for as video, gets a different message from an unknown one.
    struct TCase {
        std::string Name;
        AVMediaType Type;
        bool Encoder;
        bool Found;
        AVCodecID Id;
        std::string Error;
    };
    const TCase cases[] = {
        {"", AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_NONE, ""},
        {"mpeg4", AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_MPEG4, ""},
        {"mp3", AVMEDIA_TYPE_AUDIO, false, true, AV_CODEC_ID_MP3, ""},
        {"libfaac", AVMEDIA_TYPE_AUDIO, true, false, AV_CODEC_ID_NONE, "Unknown encoder 'libfaac'"},
        {"libamr_nb", AVMEDIA_TYPE_AUDIO, true, false, AV_CODEC_ID_NONE, "Unknown encoder 'libamr_nb'"},
        {"mp2", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
        {"nosuch", AVMEDIA_TYPE_VIDEO, false, false, AV_CODEC_ID_NONE, "Unknown decoder 'nosuch'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        engine.LastError.clear();
        // Starting from an id that no case expects proves that the lookup writes AV_CODEC_ID_NONE
        // itself on failure and for an empty name.
        AVCodecID id = AV_CODEC_ID_PROBE;
        EXPECT_EQ(engine.FindCodecByName(c.Name, c.Type, id, c.Encoder), c.Found);
        EXPECT_EQ(id, c.Id);
        EXPECT_EQ(engine.LastError, c.Error);
    }
}

} // namespace
} // namespace vidmorph
