#pragma once
// Owning handles for library objects. Every deleter calls through the binding
// cells, so these may only be destroyed while the libraries are loaded (they
// stay loaded for the life of the process once loading has succeeded).
#include "binding/AVCodecHlpr.h"
#include "binding/AVFilterHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "binding/SwResampleHlpr.h"
#include "binding/SwScaleHlpr.h"

#include <memory>

namespace vidmorph {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const noexcept { lib::avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// A format context made with avformat_alloc_context and never opened.
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const noexcept { lib::avformat_free_context(c); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

struct InputFormatDeleter {
    void operator()(AVFormatContext* c) const noexcept { lib::avformat_close_input(&c); }
};
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;

// Closes the byte stream unless the format needs no file and frees the
// context with its streams; what becomes of the file is the engine's
// output target's business.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* c) const noexcept;
};
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept { lib::av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { lib::av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct SwsContextDeleter {
    void operator()(SwsContext* c) const noexcept { lib::sws_freeContext(c); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

struct SwrContextDeleter {
    void operator()(SwrContext* c) const noexcept { lib::swr_free(&c); }
};
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const noexcept { lib::avfilter_graph_free(&g); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

struct BsfContextDeleter {
    void operator()(AVBSFContext* c) const noexcept { lib::av_bsf_free(&c); }
};
using BsfContextPtr = std::unique_ptr<AVBSFContext, BsfContextDeleter>;

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const noexcept { lib::av_audio_fifo_free(f); }
};
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

struct DictionaryDeleter {
    void operator()(AVDictionary* d) const noexcept { lib::av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

struct AVMemoryDeleter {
    void operator()(void* p) const noexcept { lib::av_free(p); }
};
template <class T>
using AVMemoryPtr = std::unique_ptr<T, AVMemoryDeleter>;

} // namespace vidmorph
