// The progress report of a running job and its final statistics line.
#include "engine/FFmpeg.h"

#include "engine/TranscodeTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vidmorph {

namespace {

// The report line: each piece is appended into the room left in 1024
// characters, so an over-long line is cut.
class TReportLine {
public:
    template <class... Args>
    void Append(const char* format, Args... args)
    {
        const size_t used = std::strlen(text_);
        lib::my_snprintf(text_ + used, sizeof text_ - used, format, args...);
    }
    const char* Text() const { return text_; }

private:
    char text_[1024] = {};
};

double Psnr(double d)
{
    return -10.0 * std::log10(d);
}

// Bytes written so far: what is on disk, or more while the last of it still
// waits in the byte stream's buffer.
int64_t OutputSize(AVFormatContext* oc)
{
    if (!oc->pb)
        return 0;
    return std::max(lib::avio_size(oc->pb), lib::avio_seek(oc->pb, 0, SEEK_CUR));
}

// The output time the report shows. While running it is where every sound
// and picture stream has got (the muxer interleaves them, so the slowest
// tells how far the file is complete); streams that have written nothing
// yet do not count, and the time never goes back. The last report shows
// the whole length written.
double ReportedOutputTime(TTranscodeTables& tables, bool isLastReport)
{
    double slowest = 1e100;
    double furthest = 0;
    for (const TOutputStreamEntry& ost : tables.OutputStreams) {
        const AVMediaType type = ost.Stream->codecpar->codec_type;
        if (ost.MuxPts <= 0 || (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO))
            continue;
        const double end = static_cast<double>(ost.MuxPts) * av_q2d(ost.Stream->time_base);
        slowest = std::min(slowest, end);
        furthest = std::max(furthest, end);
    }
    const double now = isLastReport ? furthest : (slowest < 1e100 ? slowest : 0);
    tables.ReportedTime = std::max(tables.ReportedTime, now);
    return std::max(tables.ReportedTime, 0.01);
}

double PictureQuality(const TOutputStreamEntry& ost)
{
    return ost.EncodingNeeded ? std::max(ost.Quality, 0) / static_cast<double>(FF_QP2LAMBDA) : -1.0;
}

} // namespace

void TCustomFFmpeg::ReportProgress(TTranscodeTables& tables, bool isLastReport)
{
    // The figures come from what the stages have written so far; the
    // callbacks run without the lock.
    std::unique_lock lock(MuxLock);
    const int64_t size = OutputSize(OutputFiles[0].get());
    TReportLine line;
    int frameNumber = -1;
    int fps = -1;
    double quality = -1.0;
    bool videoSeen = false;

    for (TOutputStreamEntry& ost : tables.OutputStreams) {
        const AVCodecContext* enc = ost.Encoder;
        const bool video = ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (videoSeen && video)
            line.Append("q=%2.1f ", PictureQuality(ost));
        if (!videoSeen && video) {
            const double elapsed = static_cast<double>(lib::av_gettime() - TimerStart) / 1000000.0;
            frameNumber = ost.FrameNumber;
            if (frameNumber < 1)
                return;
            fps = elapsed > 1 ? static_cast<int>(frameNumber / elapsed + 0.5) : 0;
            quality = PictureQuality(ost);
            line.Append("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
            if (isLastReport)
                line.Append("L");
            if (QpHist) {
                const long j = std::lrint(quality);
                if (j >= 0 && j < static_cast<long>(QpHistogram.size()))
                    ++QpHistogram[j];
                for (int i = 0; i < 32; ++i)
                    line.Append("%X", static_cast<int>(std::lrint(std::log2(QpHistogram[i] + 1))));
            }
            if (ost.EncodingNeeded && (enc->flags & AV_CODEC_FLAG_PSNR)) {
                static constexpr char planes[] = {'Y', 'U', 'V'};
                double errorSum = 0;
                double scaleSum = 0;
                line.Append("PSNR=");
                for (int j = 0; j < 3; ++j) {
                    const double error = static_cast<double>(isLastReport ? enc->error[j] : ost.Errors[j]);
                    double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
                    if (isLastReport)
                        scale *= frameNumber;
                    if (j > 0)
                        scale /= 4;
                    errorSum += error;
                    scaleSum += scale;
                    line.Append("%c:%2.2f ", planes[j], Psnr(error / scale));
                }
                line.Append("*:%2.2f ", Psnr(errorSum / scaleSum));
            }
            videoSeen = true;
        }
    }
    const double t = ReportedOutputTime(tables, isLastReport);
    lock.unlock();

    if (ProgressCallback || Verbose > 0 || isLastReport) {
        const double bitRate = static_cast<double>(size) * 8 / t / 1000;
        line.Append("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(size) / 1024, t, bitRate);
        if (Verbose > 1)
            line.Append(" dup=%d drop=%d", DupFrames, DropFrames);
        if (ProgressCallback)
            ProgressCallback(this, frameNumber, fps, static_cast<int64_t>(t * 1000), static_cast<float>(quality),
                static_cast<float>(bitRate), size, RecordingTimeMs);
        else if (Verbose >= 0 && LogCallback)
            Log(1, line.Text());
    }

    if (isLastReport && Verbose >= 0 && LogCallback) {
        const int64_t total = VideoSize + AudioSize + ExtraSize;
        Log(1, FormatText("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %.2f%%\r\n",
                   VideoSize / 1024.0, AudioSize / 1024.0, ExtraSize / 1024.0,
                   static_cast<double>(size - total) * 100.0 / static_cast<double>(total)));
    }
}

} // namespace vidmorph
