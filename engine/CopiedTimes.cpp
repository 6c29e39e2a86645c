#include "engine/CopiedTimes.h"

#include "binding/AVCodecHlpr.h"

#include <algorithm>

namespace vidmorph {

void TCopiedTimes::Configure(bool reordered, bool strict, bool sound)
{
    reordered_ = reordered;
    strict_ = strict;
    sound_ = sound;
}

void TCopiedTimes::Push(AVPacket* packet, const TWrite& write)
{
    // A packet without any time follows the one before it.
    if (packet->dts == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE)
        packet->dts = lastDts_ + lastDuration_;
    if (packet->dts != AV_NOPTS_VALUE)
        lastDts_ = packet->dts;
    else if (packet->pts != AV_NOPTS_VALUE)
        lastDts_ = lastDts_ == AV_NOPTS_VALUE ? packet->pts : std::max(lastDts_, packet->pts);
    if (packet->duration > 0)
        lastDuration_ = packet->duration;

    // In a stream of reference pictures and pictures between them (I, P, B),
    // a B-picture is shown when it is decoded, and a reference picture once
    // the next reference picture is decoded: at that one's decoding time.
    const bool timeless = packet->pts == AV_NOPTS_VALUE;
    const bool shownLater = timeless || (packet->dts != AV_NOPTS_VALUE && packet->pts > packet->dts);
    if (!held_.empty() && shownLater && packet->dts != AV_NOPTS_VALUE)
        Resolve(packet->dts, write);
    if (timeless && !reordered_ && packet->dts != AV_NOPTS_VALUE)
        packet->pts = packet->dts;

    PacketPtr copy(lib::av_packet_alloc());
    if (!copy)
        throw std::bad_alloc();
    lib::av_packet_move_ref(copy.get(), packet);
    if (copy->pts == AV_NOPTS_VALUE || !held_.empty())
        held_.push_back(std::move(copy));
    else
        Release(std::move(copy), write);
}

void TCopiedTimes::Flush(const TWrite& write)
{
    if (held_.empty())
        return;
    // The last reference picture is shown after everything decoded behind it.
    const AVPacket* last = held_.back().get();
    const int64_t lastTime = last->dts != AV_NOPTS_VALUE ? last->dts : last->pts;
    Resolve(lastTime + std::max<int64_t>(lastDuration_, 1), write);
}

void TCopiedTimes::Resolve(int64_t pts, const TWrite& write)
{
    held_.front()->pts = pts;
    while (!held_.empty()) {
        PacketPtr packet = std::move(held_.front());
        held_.pop_front();
        // A later picture of unknown time waits for its own reference.
        if (packet->pts == AV_NOPTS_VALUE) {
            held_.push_front(std::move(packet));
            return;
        }
        Release(std::move(packet), write);
    }
}

void TCopiedTimes::Release(PacketPtr packet, const TWrite& write)
{
    // Sound that steps back (recordings joined where they overlap) cannot be
    // decoded before it is played where the muxer keeps decoding times: a
    // packet whose time is played already is left out, as decoded sound
    // would be trimmed there.
    if (sound_ && strict_ && packet->pts != AV_NOPTS_VALUE) {
        if (writtenEnd_ != AV_NOPTS_VALUE && packet->duration > 0 && packet->pts + packet->duration <= writtenEnd_)
            return;
        packet->dts = packet->pts;
    }
    // Decoding times only rise (strictly where the muxer asks), and no
    // picture is shown before it is decoded.
    if (packet->dts != AV_NOPTS_VALUE && writtenDts_ != AV_NOPTS_VALUE) {
        const int64_t least = strict_ ? writtenDts_ + 1 : writtenDts_;
        packet->dts = std::max(packet->dts, least);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts = std::max(packet->pts, packet->dts);
    }
    if (packet->dts != AV_NOPTS_VALUE)
        writtenDts_ = packet->dts;
    if (packet->pts != AV_NOPTS_VALUE)
        writtenEnd_ = std::max(writtenEnd_ == AV_NOPTS_VALUE ? packet->pts : writtenEnd_, packet->pts + packet->duration);
    write(packet.get());
}

} // namespace vidmorph
