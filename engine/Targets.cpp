// Disc and camcorder target presets, the video statistics file name and the
// pending bitstream filter chains.
#include "engine/FFmpeg.h"

#include "engine/OptionParsers.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace vidmorph {

namespace {

// The values start at 0, so -1 is free to mean no norm in the functions that return an int.
enum TNorm { nmPal = 0, nmNtsc = 1, nmFilm = 2 };

// Frames per 1000 seconds, rounded to nearest with ties to even.
long MilliRate(AVRational rate)
{
    // The denominator must not be 0, which callers check first. 30000/1001 gives 29970 and
    // 24000/1001 gives 23976, so fractions compare as whole numbers.
    return std::lrint(static_cast<double>(rate.num) * 1000.0 / rate.den);
}

// -1 when the rate tells no norm.
int NormOfRate(long milliRate)
{
    if (milliRate == 25000)
        return nmPal;
    // The film rate counts as NTSC here: nmFilm comes only from a norm given by name or from the
    // fallback. The match is exact, so 30/1 (30000) tells no norm.
    if (milliRate == 29970 || milliRate == 23976)
        return nmNtsc;
    return -1;
}

// The first video stream of the opened inputs whose frame rate is a norm's.
int NormOfInputs(const TCustomFFmpeg& e)
{
    for (int i = 0; i < e.InputFileCount; ++i) {
        const AVFormatContext* file = e.InputFiles[i].get();
        if (!file)
            continue;
        for (unsigned s = 0; s < file->nb_streams; ++s) {
            const AVStream* stream = file->streams[s];
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                continue;
            // The average rate comes first and r_frame_rate stands in when it is unset; a stream
            // with neither is passed over, which also keeps a zero denominator out of MilliRate.
            AVRational rate = stream->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0)
                rate = stream->r_frame_rate;
            if (rate.num <= 0 || rate.den <= 0)
                continue;
            if (const int norm = NormOfRate(MilliRate(rate)); norm >= 0)
                return norm;
        }
    }
    return -1;
}

// Opened inputs of audio alone have no rate to tell a norm by; their disc
// audio is the same in every norm.
bool InputsWithoutVideo(const TCustomFFmpeg& e)
{
    if (e.InputFileCount == 0)
        return false;
    bool video = false, audio = false, subtitle = false;
    e.check_audio_video_sub_inputs(video, audio, subtitle);
    return !video;
}

int DetectNorm(TCustomFFmpeg& e, const std::string& fallbackNorm)
{
    // A zero denominator passes only when inputs are opened and none has video; the fallback then
    // decides. With no inputs at all this throws too.
    if (e.FrameRate.den == 0 && !InputsWithoutVideo(e))
        throw FFMpegException("frame_rate is invalid.");
    int norm = e.FrameRate.den != 0 ? NormOfRate(MilliRate(e.FrameRate)) : -1;
    if (norm < 0)
        norm = NormOfInputs(e);
    // Any fallback other than "film" or "ntsc", an empty one included, ends as PAL.
    if (norm < 0)
        norm = fallbackNorm == "film" ? nmFilm : fallbackNorm == "ntsc" ? nmNtsc : nmPal;
    if (e.Verbose > 0) {
        char line[64];
        // Film is logged as NTSC, whose picture sizes the presets also give it.
        std::snprintf(line, sizeof line, "Assuming %s for target.", norm != nmPal ? "NTSC" : "PAL");
        e.Log(1, line);
    }
    return norm;
}

void AssumeAspect(TCustomFFmpeg& e, const char* aspect)
{
    // An aspect ratio set before the target is kept; zero means none has been chosen.
    if (e.FrameAspectRatio != 0)
        return;
    e.SetOption("aspect", aspect);
    e.Log(1, std::string("Assuming ") + aspect + " for aspect ratio");
}

const char* RateOfNorm(int norm)
{
    // The NTSC and film rates are passed as exact fractions, since a rounded 29.97 would slowly
    // drift from the true rate.
    return norm == nmPal ? "25" : norm == nmNtsc ? "30000/1001" : "24000/1001";
}

void ApplyVcd(TCustomFFmpeg& e, int norm)
{
    const bool pal = norm == nmPal;
    e.SetOption("vcodec", "mpeg1video");
    e.SetOption("acodec", "mp2");
    e.SetOutputFormat("vcd");
    e.SetOption("s", pal ? "352x288" : "352x240");
    e.SetOption("r", RateOfNorm(norm));
    // Both lengths come to about 0.6 seconds between key frames: 15 / 25 for PAL, 18 / 29.97 for
    // NTSC. Film, at its lower rate, gets 18 / 23.976, about 0.75.
    e.SetLibraryOption("gop", pal ? "15" : "18");
    e.SetLibraryOption("b", "1150000");
    e.SetLibraryOption("maxrate", "1150000");
    // With the minimum, the maximum and the target equal, the encoder is held to a constant bit
    // rate.
    e.SetLibraryOption("minrate", "1150000");
    e.SetLibraryOption("bufsize", "327680");
    e.SetLibraryOption("ab", "224000");
    e.AudioSampleRate = 44100;
    e.AudioChannels = 2;
    e.SetLibraryOption("packetsize", "2324");
    e.SetLibraryOption("muxrate", "1411200");
    e.MuxPreload = 0.44f;
    AssumeAspect(e, "4:3");
}

void ApplySvcd(TCustomFFmpeg& e, int norm)
{
    const bool pal = norm == nmPal;
    e.SetOption("vcodec", "mpeg2video");
    e.SetOption("acodec", "mp2");
    e.SetOutputFormat("svcd");
    e.SetOption("s", pal ? "480x576" : "480x480");
    e.SetOption("r", RateOfNorm(norm));
    e.SetLibraryOption("gop", pal ? "15" : "18");
    e.SetLibraryOption("b", "2040000");
    e.SetLibraryOption("maxrate", "2516000");
    // A minimum of 0 lets the rate fall freely in easy scenes, while maxrate caps the peaks above
    // the 2040000 average.
    e.SetLibraryOption("minrate", "0");
    e.SetLibraryOption("bufsize", "1835008");
    e.SetLibraryOption("flags", "+scan_offset");
    e.SetLibraryOption("ab", "224000");
    e.AudioSampleRate = 44100;
    e.SetLibraryOption("packetsize", "2324");
    // Only mono is raised to stereo; any other channel count, unset or surround, stays as it was,
    // unlike for VCD, which forces two.
    if (e.AudioChannels == 1)
        e.AudioChannels = 2;
    AssumeAspect(e, "4:3");
}

void ApplyDvd(TCustomFFmpeg& e, int norm)
{
    const bool pal = norm == nmPal;
    e.SetOption("vcodec", "mpeg2video");
    e.SetOption("acodec", "ac3");
    e.SetOutputFormat("dvd");
    e.SetOption("s", pal ? "720x576" : "720x480");
    e.SetOption("r", RateOfNorm(norm));
    e.SetLibraryOption("gop", pal ? "15" : "18");
    e.SetLibraryOption("b", "6000000");
    e.SetLibraryOption("maxrate", "9000000");
    e.SetLibraryOption("minrate", "0");
    e.SetLibraryOption("bufsize", "1835008");
    e.SetLibraryOption("packetsize", "2048");
    e.SetLibraryOption("muxrate", "10080000");
    e.SetLibraryOption("ab", "448000");
    e.AudioSampleRate = 48000;
    if (e.AudioChannels == 1)
        e.AudioChannels = 2;
    // This is the one preset that assumes a wide picture; an aspect ratio already set still wins.
    AssumeAspect(e, "16:9");
}

// DV takes no other codecs, and its frames run at the rate of PAL or NTSC
// only: film is carried as NTSC, its pictures repeated to 29.97 per second,
// or its frames would be played faster than they were made and the audio
// beyond the last frame lost.
void ApplyDv(TCustomFFmpeg& e, int norm, bool dv50)
{
    const bool pal = norm == nmPal;
    e.SetOption("vcodec", "dvvideo");
    e.SetOption("acodec", "pcm_s16le");
    e.SetOutputFormat("dv");
    e.SetOption("s", pal ? "720x576" : "720x480");
    // The dv50 type uses 4:2:2 in both norms, while plain DV differs by norm: 4:2:0 for PAL and
    // 4:1:1 for NTSC, so film gets 4:1:1 as well.
    e.SetOption("pix_fmt", dv50 ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    e.SetOption("r", RateOfNorm(pal ? nmPal : nmNtsc));
    e.AudioSampleRate = 48000;
    e.AudioChannels = 2;
}

std::string ExecutableFolder()
{
    // The error_code form reports failure without throwing. The folder is then empty, and a name
    // built on it is relative to the working directory.
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return exe.parent_path().string() + "/";
}

} // namespace

void TCustomFFmpeg::SetTargetOption(const std::string& value)
{
    const std::string target = TrimBlanks(value);
    std::string norm = "auto";
    std::string type = target;
    // "pal-dvd" splits into norm "pal" and type "dvd", the dash dropped from both. A plain "dvd"
    // keeps norm "auto", which SetTarget leaves to detection.
    for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
        const std::string p = prefix;
        if (target.compare(0, p.size(), p) == 0) {
            norm = p.substr(0, p.size() - 1);
            type = target.substr(p.size());
            break;
        }
    }
    SetTarget(type, norm, "ntsc");
}

void TCustomFFmpeg::SetTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm)
{
    // Any norm but the three names is detected, and that happens before the type is looked at: a
    // missing frame rate is reported ahead of an unknown type. Neither error leaves a preset half
    // applied.
    const int n = norm == "pal" ? nmPal
        : norm == "ntsc"        ? nmNtsc
        : norm == "film"        ? nmFilm
                                : DetectNorm(*this, fallbackNorm);
    if (type == "vcd")
        ApplyVcd(*this, n);
    else if (type == "svcd")
        ApplySvcd(*this, n);
    else if (type == "dvd")
        ApplyDvd(*this, n);
    else if (type == "dv" || type == "dv50")
        ApplyDv(*this, n, type == "dv50");
    else
        throw FFMpegException("Unknown target type");
}

void TCustomFFmpeg::SetVstats(bool enabled)
{
    // Clearing first makes a call with false drop a name set earlier, also one from SetVstatsFile.
    VstatsFileName.clear();
    if (!enabled)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char hhnnss[16];
    // The name holds the local time of this call, not of the job's start: 14:05:09 gives
    // vstats_140509.log. Two calls within one second give the same name.
    std::snprintf(hhnnss, sizeof hhnnss, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    char name[4200];
    std::snprintf(name, sizeof name, "%svstats_%s.log", ExecutableFolder().c_str(), hhnnss);
    VstatsFileName = name;
}

void TCustomFFmpeg::SetVstatsFile(const std::string& name)
{
    VstatsFileName = name;
}

void TCustomFFmpeg::AddBitstreamFilter(const std::string& option, const std::string& value)
{
    // An empty value, or one with nothing before its '=', adds no filter and raises no error.
    if (value.empty() || value[0] == '=')
        return;
    // Without a '=' find returns npos, and substr then takes the whole value as the name.
    const std::string name = value.substr(0, value.find('='));
    if (!lib::av_bsf_get_by_name(name.c_str())) {
        char message[1100];
        std::snprintf(message, sizeof message, "Unknown bitstream filter %s", TrimBlanks(value).c_str());
        throw FFMpegException(message);
    }
    // Only the first letter of the option picks the chain; anything but 'v' or 'a' goes to the
    // subtitles. Each call appends, so filters stand in the order they were given.
    TBitstreamFilterChain& chain = option[0] == 'v' ? VideoBitstreamFilters
        : option[0] == 'a'                          ? AudioBitstreamFilters
                                                    : SubtitleBitstreamFilters;
    chain.Filters.push_back(name);
}

} // namespace vidmorph
