// vidmorph-mksync: the raw content of the sync fixtures, which GStreamer then
// encodes and muxes (tests/support/gst-fixtures.sh), so that the fixtures'
// timestamps, interleaving and headers are GStreamer's and the marks ours.
//
//   vidmorph-mksync video FILE WIDTH HEIGHT RATE FROM TO
//       I420 pictures at RATE (NUM/DEN) from FROM to TO seconds; picture n
//       belongs at n / RATE seconds, carries the number n and flashes by
//       that time.
//   vidmorph-mksync audio FILE SAMPLE_RATE CHANNELS RATE FROM TO
//       s16le samples from FROM to TO seconds, beeping with the flashes of
//       pictures at RATE.
//   vidmorph-mksync retime IN OUT CLOCK FROM [WINDOW_FROM WINDOW_TO KEEP]
//       Rewrites the buffer timestamps of a GStreamer data protocol stream
//       (gdppay crc-header=false) so that it starts at FROM seconds rounded
//       up to a tick of CLOCK (the picture or sample rate), as a stream
//       written for FROM..TO must. Within the window, from the rewritten
//       times, only every KEEP-th tick's buffer is kept; KEEP 0 leaves a
//       hole. This is how fixtures get late starts, holes and variable
//       rates that no raw parser of GStreamer makes.
//   vidmorph-mksync untime IN OUT KEEP
//       Clears the timestamps of every buffer of such a stream but every
//       KEEP-th, as recorders that stamp only some packets leave them.
// FILE "-" writes to standard output (a pipe into gst-launch).
#include "tests/support/SyncMarks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vidmorph::test::sync;

struct TRate {
    int64_t Num = 0, Den = 1;
};

TRate ParseRate(const std::string& text)
{
    const size_t slash = text.find('/');
    TRate rate {std::stoll(text.substr(0, slash)), slash == std::string::npos ? 1 : std::stoll(text.substr(slash + 1))};
    if (rate.Num <= 0 || rate.Den <= 0)
        throw std::invalid_argument("bad rate " + text);
    return rate;
}

// Picture n of a stream at rate shows the flash when it starts within the
// first FlashSeconds of a whole second.
bool IsFlash(int64_t n, TRate rate)
{
    const int64_t intoSecond = (n * rate.Den) % rate.Num; // in 1/Num seconds
    return static_cast<double>(intoSecond) < FlashSeconds * static_cast<double>(rate.Num);
}

// The time of the first picture at or after whole second k: the flash's start.
double FlashStart(int64_t k, TRate rate)
{
    const int64_t first = (k * rate.Num + rate.Den - 1) / rate.Den;
    return static_cast<double>(first * rate.Den) / static_cast<double>(rate.Num);
}

struct FileCloser {
    void operator()(FILE* f) const noexcept
    {
        if (f != stdout)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr OpenOutput(const std::string& name)
{
    FILE* file = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + name);
    return FilePtr(file);
}

void Write(FILE* file, const void* data, size_t size)
{
    if (std::fwrite(data, 1, size, file) != size)
        throw std::runtime_error("write failed");
}

void FillRect(std::vector<uint8_t>& luma, int width, int x0, int y0, int x1, int y1, uint8_t value)
{
    for (int y = y0; y < y1; ++y)
        std::fill(luma.begin() + y * width + x0, luma.begin() + y * width + x1, value);
}

void DrawPicture(std::vector<uint8_t>& luma, int width, int height, int64_t n, bool flash)
{
    FillRect(luma, width, 0, 0, width, height, flash ? LightLuma : BackgroundLuma);
    if (!flash) {
        const int side = height / 6;
        const int x = static_cast<int>((n * 3) % (width - side));
        FillRect(luma, width, x, height / 20, x + side, height / 20 + side, SquareLuma);
    }
    const int top = static_cast<int>(height * CodeTop);
    const int bottom = static_cast<int>(height * CodeBottom);
    for (int cell = 0; cell < CodeCells; ++cell) {
        const int left = cell * width / CodeCells;
        const int right = (cell + 1) * width / CodeCells;
        FillRect(luma, width, left, top, right, bottom, CodeBit(static_cast<int>(n), cell) ? LightLuma : DarkLuma);
    }
}

// The first tick of clock at or after seconds.
int64_t FirstTick(double seconds, TRate clock)
{
    return static_cast<int64_t>(std::ceil(seconds * static_cast<double>(clock.Num) / static_cast<double>(clock.Den) - 1e-9));
}

void WriteVideo(const std::string& name, int width, int height, TRate rate, double from, double to)
{
    const int64_t first = FirstTick(from, rate), count = FirstTick(to, rate) - first;
    if (width % 2 || height % 2)
        throw std::invalid_argument("I420 needs an even size");
    const FilePtr file = OpenOutput(name);
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    const std::vector<uint8_t> chroma(luma.size() / 2, 128);
    for (int64_t n = first; n < first + count; ++n) {
        DrawPicture(luma, width, height, n, IsFlash(n, rate));
        Write(file.get(), luma.data(), luma.size());
        Write(file.get(), chroma.data(), chroma.size());
    }
}

double BeepSample(double t, TRate rate)
{
    const auto second = static_cast<int64_t>(std::floor(t));
    for (int64_t k : {second, second - 1}) {
        const double start = FlashStart(k, rate);
        if (k >= 0 && t >= start && t < start + BeepSeconds)
            return BeepAmplitude * std::sin(2 * std::numbers::pi * BeepHz * (t - start));
    }
    return 0;
}

void WriteAudio(const std::string& name, int sampleRate, int channels, TRate rate, double from, double to)
{
    const FilePtr file = OpenOutput(name);
    const int64_t begin = FirstTick(from, {sampleRate, 1});
    const int64_t end = FirstTick(to, {sampleRate, 1});
    std::vector<int16_t> frame(static_cast<size_t>(channels));
    for (auto s = begin; s < end; ++s) {
        const double value = BeepSample(static_cast<double>(s) / sampleRate, rate);
        std::fill(frame.begin(), frame.end(), static_cast<int16_t>(std::lround(value * 32767)));
        Write(file.get(), frame.data(), frame.size() * sizeof(int16_t));
    }
}

// The header of a GStreamer data protocol packet, version 1.0: big-endian
// fields at fixed places, 62 bytes in all.
constexpr size_t GdpHeaderSize = 62;
constexpr size_t GdpTypeAt = 4, GdpLengthAt = 6, GdpPtsAt = 10, GdpDtsAt = 44, GdpFlagsAt = 2;
constexpr uint16_t GdpBuffer = 1;
constexpr uint8_t GdpHeaderCrc = 1;
constexpr uint64_t GstNoTime = ~uint64_t {0};

uint64_t ReadBig(const uint8_t* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

void WriteBig(uint8_t* at, uint64_t value)
{
    for (int i = 7; i >= 0; --i, value >>= 8)
        at[i] = static_cast<uint8_t>(value);
}

struct TWindow {
    double From = 0, To = 0;
    int64_t Keep = 1;
};

void Retime(const std::string& inName, const std::string& outName, TRate clock, double from, const TWindow& window)
{
    const FilePtr in(std::fopen(inName.c_str(), "rb"));
    if (!in)
        throw std::runtime_error("cannot read " + inName);
    const FilePtr out = OpenOutput(outName);
    const double tick = static_cast<double>(clock.Den) / static_cast<double>(clock.Num);
    const auto start = static_cast<uint64_t>(std::llround(static_cast<double>(FirstTick(from, clock)) * tick * 1e9));
    std::optional<int64_t> shift;
    std::vector<uint8_t> header(GdpHeaderSize), payload;
    while (std::fread(header.data(), 1, header.size(), in.get()) == header.size()) {
        if (header[GdpFlagsAt] & GdpHeaderCrc)
            throw std::runtime_error(inName + ": header checksums would no longer hold (gdppay crc-header=false)");
        payload.resize(ReadBig(&header[GdpLengthAt], 4));
        if (std::fread(payload.data(), 1, payload.size(), in.get()) != payload.size())
            throw std::runtime_error(inName + ": cut short");
        const uint64_t pts = ReadBig(&header[GdpPtsAt], 8);
        if (ReadBig(&header[GdpTypeAt], 2) == GdpBuffer && pts != GstNoTime) {
            if (!shift)
                shift = static_cast<int64_t>(start - pts);
            const uint64_t moved = pts + *shift;
            const double seconds = static_cast<double>(moved) / 1e9;
            if (seconds >= window.From - 1e-9 && seconds < window.To - 1e-9
                && (window.Keep == 0 || std::llround(seconds / tick) % window.Keep != 0))
                continue;
            WriteBig(&header[GdpPtsAt], moved);
            if (const uint64_t dts = ReadBig(&header[GdpDtsAt], 8); dts != GstNoTime)
                WriteBig(&header[GdpDtsAt], dts + *shift);
        }
        Write(out.get(), header.data(), header.size());
        Write(out.get(), payload.data(), payload.size());
    }
}

void Untime(const std::string& inName, const std::string& outName, int64_t keep)
{
    const FilePtr in(std::fopen(inName.c_str(), "rb"));
    if (!in)
        throw std::runtime_error("cannot read " + inName);
    const FilePtr out = OpenOutput(outName);
    std::vector<uint8_t> header(GdpHeaderSize), payload;
    int64_t buffers = 0;
    while (std::fread(header.data(), 1, header.size(), in.get()) == header.size()) {
        if (header[GdpFlagsAt] & GdpHeaderCrc)
            throw std::runtime_error(inName + ": header checksums would no longer hold (gdppay crc-header=false)");
        payload.resize(ReadBig(&header[GdpLengthAt], 4));
        if (std::fread(payload.data(), 1, payload.size(), in.get()) != payload.size())
            throw std::runtime_error(inName + ": cut short");
        if (ReadBig(&header[GdpTypeAt], 2) == GdpBuffer && buffers++ % keep != 0) {
            WriteBig(&header[GdpPtsAt], GstNoTime);
            WriteBig(&header[GdpDtsAt], GstNoTime);
        }
        Write(out.get(), header.data(), header.size());
        Write(out.get(), payload.data(), payload.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 7 && args[0] == "video") {
            WriteVideo(args[1], std::stoi(args[2]), std::stoi(args[3]), ParseRate(args[4]), std::stod(args[5]),
                std::stod(args[6]));
            return 0;
        }
        if (args.size() == 7 && args[0] == "audio") {
            WriteAudio(args[1], std::stoi(args[2]), std::stoi(args[3]), ParseRate(args[4]), std::stod(args[5]),
                std::stod(args[6]));
            return 0;
        }
        if ((args.size() == 5 || args.size() == 8) && args[0] == "retime") {
            TWindow window;
            if (args.size() == 8)
                window = {std::stod(args[5]), std::stod(args[6]), std::stoll(args[7])};
            Retime(args[1], args[2], ParseRate(args[3]), std::stod(args[4]), window);
            return 0;
        }
        if (args.size() == 4 && args[0] == "untime" && std::stoll(args[3]) > 0) {
            Untime(args[1], args[2], std::stoll(args[3]));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vidmorph-mksync: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
        "usage: vidmorph-mksync video FILE WIDTH HEIGHT RATE FROM TO\n"
        "       vidmorph-mksync audio FILE SAMPLE_RATE CHANNELS RATE FROM TO\n"
        "       vidmorph-mksync retime IN OUT CLOCK FROM [WINDOW_FROM WINDOW_TO KEEP]\n"
        "       vidmorph-mksync untime IN OUT KEEP\n");
    return 2;
}
