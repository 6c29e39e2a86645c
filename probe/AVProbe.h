#pragma once
// TAVProbe: reads a media file's container and stream properties without
// decoding anything. Used from one thread at a time; it has no lock.
#include "binding/LibAVHeaders.h"

#include <cstdint>
#include <string>

namespace vidmorph {

struct TFormatInfo {
    int64_t StartTime;  // microseconds
    int64_t Duration;   // microseconds
    int32_t BitRate;    // bits per second
    int64_t Timestamp;  // creation time, seconds since the epoch
    char Title[512];
    char Author[512];
    char Rights[512];
    char Comment[512];
    char Album[512];
    int32_t Year;
    int32_t Track;
    char Genre[32];
};

struct TAudioStreamInfo {
    char Language[4];
    char CodecName[32];
    int64_t StartTime; // in the stream's time base
    int64_t StartTimeUs;
    int64_t Duration; // in the stream's time base
    int64_t DurationUs;
    int32_t BitRate;
    int32_t Channels;
    int32_t SampleRate;
    int32_t SampleFormat; // the stream's own sample format, as the library numbers it
};

struct TVideoStreamInfo {
    char Language[4];
    char CodecName[32];
    int64_t StartTime;
    int64_t StartTimeUs;
    int64_t Duration;
    int64_t DurationUs;
    int32_t BitRate;
    int32_t Height;
    int32_t Width;
    float DisplayAspectRatio; // 0 when the sample aspect or the height is unknown
    int32_t PixelFormat;
    int32_t FrameRateNum;
    int32_t FrameRateDen;
    // Clockwise degrees (0, 90, 180, 270) the display matrix turns the
    // stored pictures by; Width, Height and DisplayAspectRatio are those of
    // the turned picture, which a conversion writes.
    int32_t Rotation;
};

class TCustomAVProbe {
public:
    TCustomAVProbe();
    virtual ~TCustomAVProbe();
    TCustomAVProbe(const TCustomAVProbe&) = delete;
    TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

    // Throws std::runtime_error naming the first required library that is not loaded.
    static void CheckLibrariesLoaded();

    // Opens fileName (with the named input format, or probing when empty) and
    // reads its stream information. False leaves the reason in LastErrMsg.
    bool LoadFile(const std::string& fileName, const std::string& formatName);
    // Describes a context that someone else opened; Close only forgets it.
    virtual void AttachFormatContext(AVFormatContext* context);
    virtual void Close();
    void CountStreams();

    // Without a file, or for a wrong index, these leave the record at -1 and
    // empty texts and write the reason to the library log.
    void GetFormatInfo(TFormatInfo& info) const;
    void GetAudioStreamInfo(int streamIndex, TAudioStreamInfo& info) const;
    void GetVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const;
    std::string GetFileName() const;
    int64_t GetFileSize() const;

    AVFormatContext* FormatContext = nullptr;
    bool OwnsContext = false;
    std::string LastErrMsg; // written on failure only, never cleared
    std::string ForceFormat;
    int32_t StreamCount = -1;
    int32_t ProgramCount = -1;
    int32_t AudioStreamCount = -1;
    int32_t VideoStreamCount = -1;
    int32_t SubtitleStreamCount = -1;
    int32_t FirstAudioStreamIndex = -1;
    int32_t FirstVideoStreamIndex = -1;
    int32_t FirstSubtitleStreamIndex = -1;

private:
    const AVStream* StreamOfType(int streamIndex, AVMediaType type) const;
};

class TAVProbe : public TCustomAVProbe {
public:
    TAVProbe() = default;
    ~TAVProbe() override;
    void Close() override;
};

} // namespace vidmorph
