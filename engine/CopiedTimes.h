#pragma once
// Copied packets keep their source's timestamps, but not every muxer wrote
// one on every packet: AVI stores none for pictures shown later than they
// are decoded, MPEG program streams carry a time only where the recorder
// put one, and a file joined from overlapping recordings repeats a decoding
// time at its joins. Muxers refuse such packets, or, where they guess, show
// pictures out of order. TCopiedTimes gives each packet of one copied
// stream the times its stream implies before it goes to the muxer.
#include "binding/LibAVHeaders.h"
#include "engine/LibPtr.h"

#include <deque>
#include <functional>

namespace vidmorph {

class TCopiedTimes {
public:
    using TWrite = std::function<void(AVPacket*)>;

    // reordered: the stream may show pictures later than it decodes them
    // (its codec parameters' video_delay); strict: the muxer takes no two
    // packets at one decoding time (no AVFMT_TS_NONSTRICT); sound: the
    // stream is audio, whose packets are decoded when they are played.
    void Configure(bool reordered, bool strict, bool sound);

    // Takes the packet (times in the output stream's time base; pts may be
    // unset, dts too where pts is set) and writes it, or holds it, with
    // those behind it, until the next picture shown in its turn says when it
    // is shown. The packet is left empty.
    void Push(AVPacket* packet, const TWrite& write);
    // At the end of the stream: what is held goes out.
    void Flush(const TWrite& write);

private:
    void Resolve(int64_t pts, const TWrite& write);
    void Release(PacketPtr packet, const TWrite& write);

    bool reordered_ = false;
    bool strict_ = true;
    bool sound_ = false;
    // A picture whose presentation time is unknown first, then those decoded after it.
    std::deque<PacketPtr> held_;
    int64_t lastDts_ = AV_NOPTS_VALUE; // of the last packet taken, known or derived
    int64_t lastDuration_ = 0;
    int64_t writtenDts_ = AV_NOPTS_VALUE; // of the last packet written
    int64_t writtenEnd_ = AV_NOPTS_VALUE; // the latest end of the packets written
};

} // namespace vidmorph
