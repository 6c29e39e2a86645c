/*
 * Feeds tables of option names and values to the engine and compares the exception text, the
 * fields set or the lines logged. The fixture's Failure turns a thrown message into a string, so
 * an empty string means the option was accepted. The two big tables reset the engine before each
 * case, which makes cases independent, but options inside one case are set in order and build on
 * each other. Further tests cover what a failed option leaves behind, full map tables, listing
 * options and the typed setters. The last two call the number and rate control parsers directly,
 * without an engine.
 */
#include "engine/OptionParsers.h"
#include "tests/engine/OptionFixture.h"

#include <functional>

namespace vidmorph {
namespace {

// Message is compared as a whole, so any change of wording in the engine has to be made here too.
struct TFailureCase {
    std::string Name, Value, Message;
};

TEST_F(OptionTest, RejectedValuesFailWithTheirMessage)
{
    // The numbers 1 to 63 fill coefficients 0 to 62, one short of a full matrix. The expected
    // message names 62, the last coefficient read.
    std::string matrix63 = "1";
    for (int i = 2; i <= 63; ++i)
        matrix63 += "," + std::to_string(i);
    // A reset engine has no frame size, so even a crop of 0 lies outside the picture, while odd
    // crops such as 3 are refused for being odd before the range matters. Stream indexes for
    // itsscale run from 0 to 19, so both 20 and -1 fail. The vframes value is a well-formed number
    // but too large for 32 bits.
    const TFailureCase cases[] = {
        {"threads", "2", "TODO: option - threads"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"qscale", "-3", "qscale must be > 0.0 and <= 255"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"s", "abc", "Incorrect frame size"},
        {"s", "321x240", "Frame size must be a multiple of 2"},
        {"r", "abc", "Incorrect frame rate"},
        {"aspect", "4:0", "Incorrect aspect ratio specification."},
        {"aspect", "abc", "Incorrect aspect ratio specification."},
        {"aspect", "16:9:1", "Incorrect aspect ratio specification."},
        {"croptop", "3", "Top crop size must be a multiple of 2"},
        {"cropbottom", "1", "Bottom crop size must be a multiple of 2"},
        {"croptop", "0",
            "Vertical crop dimensions are outside the range of the original image.\n"
            "Remember to crop first and scale second."},
        {"cropright", "2",
            "Horizontal crop dimensions are outside the range of the original image.\n"
            "Remember to crop first and scale second."},
        {"cropleft", "5", "Left crop size must be a multiple of 2"},
        {"padtop", "1", "Top pad size must be a multiple of 2"},
        {"padright", "7", "Right pad size must be a multiple of 2"},
        {"itsscale", "20:2", "stream index over MAX_STREAMS(20)"},
        {"itsscale", "-1:2", "stream index over MAX_STREAMS(20)"},
        {"ss", "abc", "Invalid duration specification for ss: abc"},
        {"t", "1:xx", "Invalid duration specification for t: 1:xx"},
        {"timestamp", "bogus", "Invalid date specification for timestamp: bogus"},
        {"intra_matrix", matrix63, "Syntax error in matrix \"" + matrix63 + "\" at coeff 62"},
        {"inter_matrix", "", "Syntax error in matrix \"\" at coeff 0"},
        {"vtag", "XVI", "video tag parameter must be 4 chars"},
        {"atag", "mp4a1", "audio tag parameter must be 4 chars"},
        {"f", "nosuchformat", "Unknown input or output format: nosuchformat"},
        {"vbsf", "nosuchfilter", "Unknown bitstream filter nosuchfilter"},
        {"ar", "44.1", "'44.1' is not a valid integer value"},
        {"ac", "", "'' is not a valid integer value"},
        {"vframes", "99999999999", "'99999999999' is not a valid integer value"},
        {"fs", "12k", "'12k' is not a valid integer value"},
        {"aq", "1.5x", "'1.5x' is not a valid floating point value"},
        {"muxdelay", "", "'' is not a valid floating point value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + "=" + c.Value);
        // A refused option can still leave values stored. Without the reset, 321x240 would stay as
        // the frame size and croptop=0 would then have a picture to fit into.
        engine.Reset();
        EXPECT_EQ(Failure(c.Name, c.Value), c.Message);
    }
}

// Options are set from first to last, and Check then reads the engine through a const reference,
// so it cannot disturb the state.
struct TStateCase {
    std::vector<std::pair<std::string, std::string>> Options;
    std::function<void(const TCustomFFmpeg&)> Check;
};

TEST_F(OptionTest, AcceptedValuesReachTheirState)
{
    // Coefficient i holds 8 + i, so the values run from 8 to 71 and a shifted matrix shows at
    // either end.
    std::string matrix64 = "8";
    for (int i = 1; i < 64; ++i)
        matrix64 += "," + std::to_string(8 + i);
    // The padcolor cases fix the byte order and the range: red is the lowest byte, so 255 is pure
    // red and gives Y 76, U 85, V 255, while 16711680 (0xFF0000) is pure blue. White gives Y 255,
    // so the full range is used. Names of sizes such as cif work like numbers, and an empty size
    // leaves the width at 0.
    const TStateCase cases[] = {
        {{{"s", "640x480"}}, [](auto& e) { EXPECT_EQ(e.FrameWidth, 640); EXPECT_EQ(e.FrameHeight, 480); }},
        {{{"s", "cif"}}, [](auto& e) { EXPECT_EQ(e.FrameWidth, 352); }},
        {{{"s", ""}}, [](auto& e) { EXPECT_EQ(e.FrameWidth, 0); }},
        {{{"r", "30000/1001"}}, [](auto& e) { EXPECT_EQ(av_cmp_q(e.FrameRate, av_make_q(30000, 1001)), 0); }},
        {{{"aspect", "16:9"}}, [](auto& e) { EXPECT_FLOAT_EQ(e.FrameAspectRatio, 16.0f / 9); }},
        {{{"aspect", "-1.5"}}, [](auto& e) { EXPECT_FLOAT_EQ(e.FrameAspectRatio, -1.5f); }},
        {{{"s", "320x240"}, {"croptop", "10"}, {"cropleft", "4"}, {"cropright", "-1"}},
            [](auto& e) {
                // Each crop is taken off the stored frame size at once: 240 - 10 = 230 and 320 - 4
                // = 316. This is why the size has to be set first. A negative crop counts as 0 and
                // takes nothing away.
                EXPECT_EQ(e.CropTop, 10);
                EXPECT_EQ(e.FrameHeight, 230);
                EXPECT_EQ(e.CropLeft, 4);
                EXPECT_EQ(e.CropRight, 0);
                EXPECT_EQ(e.FrameWidth, 316);
            }},
        {{{"croptop", "-1"}}, [](auto& e) { EXPECT_EQ(e.CropTop, 0); }},
        {{{"padleft", "-2"}, {"padbottom", "8"}}, [](auto& e) { EXPECT_EQ(e.PadLeft, 0); EXPECT_EQ(e.PadBottom, 8); }},
        {{{"padcolor", "255"}}, [](auto& e) { EXPECT_EQ(e.PadColor, (std::array<int, 3> {76, 85, 255})); }},
        {{{"padcolor", "16777215"}}, [](auto& e) { EXPECT_EQ(e.PadColor, (std::array<int, 3> {255, 128, 128})); }},
        {{{"padcolor", "16711680"}}, [](auto& e) { EXPECT_EQ(e.PadColor, (std::array<int, 3> {29, 255, 107})); }},
        {{{"map", "0:1"}, {"map", "0:1:1:0"}, {"map", "0x1.010"}},
            [](auto& e) {
                // Without a second pair the stream is its own sync source, so 0:1 gives 0, 1, 0,
                // 1. Numbers follow C notation and the separator may be a dot: in 0x1.010 the file
                // is hexadecimal 1 and the stream is octal 010, which is 8.
                ASSERT_EQ(e.StreamMapCount, 3);
                const auto& m = e.StreamMaps;
                EXPECT_EQ((std::array {m[0].FileIndex, m[0].StreamIndex, m[0].SyncFileIndex, m[0].SyncStreamIndex}),
                    (std::array {0, 1, 0, 1}));
                EXPECT_EQ((std::array {m[1].FileIndex, m[1].StreamIndex, m[1].SyncFileIndex, m[1].SyncStreamIndex}),
                    (std::array {0, 1, 1, 0}));
                EXPECT_EQ((std::array {m[2].FileIndex, m[2].StreamIndex, m[2].SyncFileIndex, m[2].SyncStreamIndex}),
                    (std::array {1, 8, 1, 8}));
            }},
        {{{"map_meta_data", "1:0"}},
            [](auto& e) {
                // The output file comes first in the text and the input file second.
                ASSERT_EQ(e.MetaDataMapCount, 1);
                EXPECT_EQ(e.MetaDataMaps[0].OutFile, 1);
                EXPECT_EQ(e.MetaDataMaps[0].InFile, 0);
            }},
        {{{"itsscale", "1:0.5"}}, [](auto& e) { EXPECT_EQ(e.InputTsScale[0][1], 0.5); }},
        {{{"t", "0"}},
            [](auto& e) {
                // A time of 0 means no limit, not an empty recording, and the millisecond field
                // shows this as -1.
                EXPECT_EQ(e.RecordingTime, NoRecordingLimit);
                EXPECT_EQ(e.RecordingTimeMs, -1);
            }},
        {{{"t", "01:00:00"}},
            [](auto& e) {
                // An hour is 3600000000 microseconds, which needs 64 bits. The limit is kept to
                // whole milliseconds: in the next case 1.0005 seconds becomes 1000000
                // microseconds, without the half millisecond.
                EXPECT_EQ(e.RecordingTime, 3600000000);
                EXPECT_EQ(e.RecordingTimeMs, 3600000);
            }},
        {{{"t", "1.0005"}}, [](auto& e) { EXPECT_EQ(e.RecordingTime, 1000000); }},
        {{{"ss", "90.5"}, {"itsoffset", "-2"}},
            [](auto& e) {
                // Offsets may be negative, unlike a crop or pad, where a negative value turns into
                // 0. In the timestamp case that follows, 03:04:05 UTC on that day is 1577934245,
                // so the fraction .6 is rounded up to the next second.
                EXPECT_EQ(e.StartTime, 90500000);
                EXPECT_EQ(e.InputTsOffset, -2000000);
            }},
        {{{"timestamp", "2020-01-02T03:04:05.6Z"}}, [](auto& e) { EXPECT_EQ(e.RecTimestamp, 1577934246); }},
        {{{"vcodec", "copy"}, {"vcodec", "mpeg4"}},
            [](auto& e) {
                // The copy flag and the codec name are separate fields, and a later name does not
                // clear a flag set by an earlier copy.
                EXPECT_EQ(e.VideoStreamCopy, 1);
                EXPECT_EQ(e.VideoCodecName, "mpeg4");
            }},
        {{{"acodec", "mp2"}, {"acodec", ""}, {"scodec", "copy"}},
            [](auto& e) {
                // An empty codec name leaves the earlier one in place, and copy sets only the flag
                // without being stored as a name.
                EXPECT_EQ(e.AudioCodecName, "mp2");
                EXPECT_EQ(e.SubtitleStreamCopy, 1);
                EXPECT_EQ(e.SubtitleCodecName, "");
            }},
        {{{"vtag", "DIVX"}, {"atag", ""}},
            [](auto& e) {
                // The first character goes into the lowest byte: D is 0x44 and ends up last in
                // 0x58564944. An empty tag means 0, while other lengths than four are refused.
                EXPECT_EQ(e.VideoCodecTag, 0x58564944u);
                EXPECT_EQ(e.AudioCodecTag, 0u);
            }},
        {{{"f", "pgmyuv"}},
            [](auto& e) {
                // The old name is mapped to image2 in both directions, so only PgmyuvCompat still
                // tells that pgmyuv was asked for.
                ASSERT_NE(e.ForcedInputFormat, nullptr);
                ASSERT_NE(e.ForcedOutputFormat, nullptr);
                EXPECT_STREQ(e.ForcedInputFormat->name, "image2");
                EXPECT_STREQ(e.ForcedOutputFormat->name, "image2");
                EXPECT_EQ(e.PgmyuvCompat, 1);
            }},
        {{{"f", "ipod"}},
            [](auto& e) {
                // One name is looked up both as input and as output format, and a match on either
                // side is enough. The option fails only when neither side knows the name.
                EXPECT_EQ(e.ForcedInputFormat, nullptr);
                ASSERT_NE(e.ForcedOutputFormat, nullptr);
                EXPECT_STREQ(e.ForcedOutputFormat->name, "ipod");
            }},
        {{{"pix_fmt", "yuv422p"}, {"sample_fmt", "s16"}},
            [](auto& e) {
                // An unknown pixel format, as in the next case, is no failure: it ends as
                // AV_PIX_FMT_NONE.
                EXPECT_EQ(e.FramePixFmt, AV_PIX_FMT_YUV422P);
                EXPECT_EQ(e.AudioSampleFmt, AV_SAMPLE_FMT_S16);
            }},
        {{{"pix_fmt", "nosuch"}}, [](auto& e) { EXPECT_EQ(e.FramePixFmt, AV_PIX_FMT_NONE); }},
        {{{"intra_matrix", matrix64}, {"inter_matrix", "16, +17,-1 ,x," + matrix64}},
            [](auto& e) {
                // The inter matrix shows how loosely coefficients are read: blanks and a plus sign
                // are skipped, -1 wraps to 65535 as an unsigned 16-bit value, and x counts as 0.
                // The four leading entries push the 8 of matrix64 to index 4, and the numbers
                // after the 64th are ignored.
                ASSERT_EQ(e.IntraMatrix.size(), 64u);
                EXPECT_EQ(e.IntraMatrix[0], 8);
                EXPECT_EQ(e.IntraMatrix[63], 71);
                ASSERT_EQ(e.InterMatrix.size(), 64u);
                EXPECT_EQ(e.InterMatrix[0], 16);
                EXPECT_EQ(e.InterMatrix[1], 17);
                EXPECT_EQ(e.InterMatrix[2], 65535);
                EXPECT_EQ(e.InterMatrix[3], 0);
                EXPECT_EQ(e.InterMatrix[4], 8);
            }},
        {{{"ar", "0"}, {"ac", "-1"}}, [](auto& e) { EXPECT_EQ(e.AudioSampleRate, 44100); EXPECT_EQ(e.AudioChannels, 2); }},
        {{{"ar", "+22050"}, {"ac", "6"}, {"vol", "512"}, {"aframes", "7"}},
            [](auto& e) {
                // A leading plus sign is allowed. In the case before this one, a rate of 0 and a
                // channel count of -1 leave the defaults of 44100 and 2 in place.
                EXPECT_EQ(e.AudioSampleRate, 22050);
                EXPECT_EQ(e.AudioChannels, 6);
                EXPECT_EQ(e.AudioVolume, 512);
                EXPECT_EQ(e.MaxFrames[1], 7);
            }},
        {{{"qscale", "255"}, {"aq", "3.5"}, {"muxdelay", "0.25"}, {"dts_delta_threshold", "2e1"}},
            [](auto& e) {
                // 255 is the highest qscale allowed; 255.5 is refused in the failure table. The
                // values chosen here have exact float forms, so plain equality works.
                EXPECT_EQ(e.VideoQScale, 255.0f);
                EXPECT_EQ(e.AudioQScale, 3.5f);
                EXPECT_EQ(e.MuxMaxDelay, 0.25f);
                EXPECT_EQ(e.DtsDeltaThreshold, 20.0f);
            }},
        {{{"fs", "5000000000"}, {"pass", "2"}, {"top", "0"}, {"dc", "10"}, {"vsync", "2"}},
            [](auto& e) {
                // The size limit is larger than 32 bits can hold, so it must be parsed and stored
                // as 64 bits.
                EXPECT_EQ(e.LimitFileSize, 5000000000);
                EXPECT_EQ(e.DoPass, 2);
                EXPECT_EQ(e.TopFieldFirst, 0);
                EXPECT_EQ(e.IntraDcPrecision, 10);
                EXPECT_EQ(e.VideoSyncMethod, 2);
            }},
        {{{"title", "T"}, {"title", ""}, {"alang", "eng"}, {"rc_override", "0,10,2"}, {"vfilters", "yadif"}},
            [](auto& e) {
                // The second, empty title does not erase the first.
                EXPECT_EQ(e.Title, "T");
                EXPECT_EQ(e.AudioLanguage, "eng");
                EXPECT_EQ(e.VideoRcOverride, "0,10,2");
                EXPECT_EQ(e.VideoFilters, "yadif");
            }},
        {{{"vn", "ignored"}, {"an", ""}, {"sn", ""}, {"copyts", ""}, {"deinterlace", ""}, {"intra", ""}},
            [](auto& e) {
                // These are switches: being named sets them to 1, whatever the value says, even
                // when it is empty.
                EXPECT_EQ(e.VideoDisable, 1);
                EXPECT_EQ(e.AudioDisable, 1);
                EXPECT_EQ(e.SubtitleDisable, 1);
                EXPECT_EQ(e.CopyTs, 1);
                EXPECT_EQ(e.DoDeinterlace, 1);
                EXPECT_EQ(e.IntraOnly, 1);
            }},
        {{{"v", "3"}}, [](auto& e) { EXPECT_EQ(e.Verbose, 3); }},
    };
    for (const auto& c : cases) {
        // Only the first option of a case appears in the trace; the assertion below names the one
        // that was refused.
        SCOPED_TRACE(c.Options.front().first + "=" + c.Options.front().second);
        engine.Reset();
        // A refusal ends the whole test, because Check would otherwise look at a state that was
        // only partly set up.
        for (const auto& [name, value] : c.Options)
            ASSERT_EQ(Failure(name, value), "") << name << "=" << value;
        c.Check(engine);
    }
}

TEST_F(OptionTest, FailingHandlersKeepWhatTheyStoredFirst)
{
    // The size is stored before it is checked for being even, so callers cannot count on a failed
    // option leaving the engine unchanged.
    EXPECT_NE(Failure("s", "321x240"), "");
    EXPECT_EQ(engine.FrameWidth, 321);
    EXPECT_EQ(engine.FrameHeight, 240);

    std::string matrix63 = "1";
    for (int i = 2; i <= 63; ++i)
        matrix63 += "," + std::to_string(i);
    EXPECT_NE(Failure("intra_matrix", matrix63), "");
    // The matrix already has its full 64 entries when parsing stops: the 63 values read are kept,
    // and the one never reached is 0.
    ASSERT_EQ(engine.IntraMatrix.size(), 64u);
    EXPECT_EQ(engine.IntraMatrix[62], 63);
    EXPECT_EQ(engine.IntraMatrix[63], 0);
}

TEST_F(OptionTest, MapTablesRefuseEntriesBeyondTheirCapacity)
{
    // The remainder keeps stream indexes between 0 and 19, so only the number of maps can cause a
    // refusal.
    for (int i = 0; i < MaxStreamMaps; ++i)
        engine.SetOption("map", "0:" + std::to_string(i % 20));
    EXPECT_EQ(Failure("map", "0:0"), "Too many stream maps: at most 400 are allowed");
    EXPECT_EQ(engine.StreamMapCount, MaxStreamMaps);

    // The same pair is given each time: duplicates are not merged and each one uses up an entry.
    for (int i = 0; i < MaxMetaDataMaps; ++i)
        engine.SetOption("map_meta_data", "0:0");
    EXPECT_EQ(Failure("map_meta_data", "0:0"), "Too many meta data maps: at most 20 are allowed");
    EXPECT_EQ(engine.MetaDataMapCount, MaxMetaDataMaps);

    // The scale of itsscale belongs to the next input file to be opened, row 0 while there is
    // none. With the count at its maximum there is no row left to write to.
    engine.InputFileCount = MaxFiles;
    EXPECT_EQ(Failure("itsscale", "0:2"), "Too many input files: at most 20 are allowed");
    // No input was really opened, so the count goes back before anything acts on files that do not
    // exist.
    engine.InputFileCount = 0;
}

TEST_F(OptionTest, InformationalLinesNeedALogCallback)
{
    // These options are accepted with any value and have no effect beyond the line they log.
    for (const char* name : {"i", "benchmark", "y", "vpre"}) {
        logs.clear();
        EXPECT_EQ(Failure(name, "whatever"), "");
        EXPECT_TRUE(Logged(std::string("Do nothing: option - ") + name)) << name;
    }
    EXPECT_EQ(Failure("f", "pgmyuv"), "");
    EXPECT_TRUE(Logged("pgmyuv format is deprecated, use image2"));

    logs.clear();
    engine.SetOption("pix_fmt", "list");
    EXPECT_EQ(logs.size(), 41u);
    // Asking for the list selects no format: the field holds -1, the same as AV_PIX_FMT_NONE.
    EXPECT_EQ(engine.FramePixFmt, -1);
    logs.clear();
    engine.SetOption("sample_fmt", "list");
    ASSERT_EQ(logs.size(), 6u);
    EXPECT_EQ(logs[1].second.rfind("u8", 0), 0u);

    // Without a callback the same options must still be accepted, just without any output.
    engine.LogCallback = nullptr;
    logs.clear();
    engine.SetOption("i", "x");
    engine.SetOption("pix_fmt", "list");
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(engine.FramePixFmt, -1);
}

TEST_F(OptionTest, TypedSettersKeepDefaultsForUnsetValues)
{
    // The value that means unset differs between setters: -1 for volume, preload and program, but
    // 0 for delay, year, recording time and start time.
    engine.SetAudioVolume(-1);
    engine.SetMuxMaxDelay(0);
    engine.SetMuxPreload(-1);
    engine.SetYear(0);
    engine.SetRecordingTimeMs(0);
    engine.SetStartTimeUs(0);
    engine.SetProgramId(-1);
    EXPECT_EQ(engine.AudioVolume, 256);
    EXPECT_EQ(engine.MuxMaxDelay, 0.7f);
    EXPECT_EQ(engine.MuxPreload, 0.5f);
    EXPECT_EQ(engine.Year, 0);
    EXPECT_EQ(engine.RecordingTime, NoRecordingLimit);
    EXPECT_EQ(engine.ProgramId, 0);

    // A volume of 0 is a real setting and replaces the default of 256. Recording time comes in as
    // milliseconds and is also stored as microseconds, so 1500 gives 1500000, while the start time
    // is already in microseconds.
    engine.SetAudioVolume(0);
    engine.SetRecordingTimeMs(1500);
    engine.SetStartTimeUs(20);
    engine.SetProgramId(0);
    engine.SetTrack(3);
    EXPECT_EQ(engine.AudioVolume, 0);
    EXPECT_EQ(engine.RecordingTime, 1500000);
    EXPECT_EQ(engine.RecordingTimeMs, 1500);
    EXPECT_EQ(engine.StartTime, 20);
    EXPECT_EQ(engine.Track, 3);

    // An empty format name is accepted without an exception.
    engine.SetInputFormat("");
    engine.SetOutputFormat("avi");
    ASSERT_NE(engine.ForcedOutputFormat, nullptr);
    EXPECT_STREQ(engine.ForcedOutputFormat->name, "avi");
    // A format name has to match completely; a known name at its start is not enough.
    EXPECT_THROW(engine.SetInputFormat("avi_nosuch"), FFMpegException);
    try {
        // The typed setters look in one direction only, so their messages say input or output,
        // where the f option says both.
        engine.SetOutputFormat("nosuch");
        ADD_FAILURE();
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown output format: nosuch");
    }
    try {
        engine.SetInputFormat("nosuch");
        ADD_FAILURE();
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: nosuch");
    }
}

TEST(OptionParsers, NumberFormsAreStrict)
{
    // Blanks, hexadecimal, fractions and doubled signs are refused, and so is 2147483648, which is
    // one above the largest 32-bit value.
    for (const char* bad : {" 12", "12 ", "1.0", "0x10", "", "+", "--1", "+-1", "2147483648"})
        EXPECT_THROW(StrToInt(bad), FFMpegException) << bad;
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(StrToInt64("9000000000"), 9000000000);

    // The test runs in a locale whose separator is ".", as the libraries need.
    ASSERT_EQ(UserDecimalSeparator(), '.');
    // Unlike the integer parser, this one allows blanks around the number, and digits before the
    // point may be left out.
    EXPECT_EQ(StrToFloat(" 1.5 "), 1.5);
    EXPECT_EQ(StrToFloat("-.5e1"), -5.0);
    // 1e999 is too large for a double and is refused instead of becoming infinity.
    for (const char* bad : {"1,5", "nan", "inf", "0x1p3", "1e", ".", "1.5.0", "1e999"})
        EXPECT_THROW(StrToFloat(bad), FFMpegException) << bad;
}

TEST(OptionParsers, RateControlOverrideEntries)
{
    // Entries are separated by a slash. The sign of the third number decides its meaning: 20 is a
    // quantiser with a quality factor of 1, while -50 leaves the quantiser at 0 and gives a factor
    // of 50 / 100 = 0.5.
    const auto entries = ParseRcOverride("0,100,20/101,200,-50");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].start_frame, 0);
    EXPECT_EQ(entries[0].end_frame, 100);
    EXPECT_EQ(entries[0].qscale, 20);
    EXPECT_EQ(entries[0].quality_factor, 1.0f);
    EXPECT_EQ(entries[1].start_frame, 101);
    EXPECT_EQ(entries[1].qscale, 0);
    EXPECT_FLOAT_EQ(entries[1].quality_factor, 0.5f);

    // The percentage may go above 100: -200 gives a factor of 2.
    const auto single = ParseRcOverride("10,20,-200");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].qscale, 0);
    EXPECT_FLOAT_EQ(single[0].quality_factor, 2.0f);

    // One bad entry spoils the whole text: in 1,2,3/4 the first entry is complete, but nothing is
    // returned. An empty text is an error too, not an empty list.
    for (const char* bad : {"10,20", "", "a,1,2", "1,2,x", "1,2,3/4"}) {
        try {
            ParseRcOverride(bad);
            ADD_FAILURE() << bad;
        } catch (const FFMpegException& e) {
            EXPECT_STREQ(e.what(), "error parsing rc_override");
        }
    }
}

} // namespace
} // namespace vidmorph
