/*
 * Keeps the running end of the sound in NextUs_ and gives a block either that time or its own
 * stamp. A jumping stamp is parked while NextUs_ stays put, and Release settles it from the stamp
 * that follows. Release must come before the next Place, or another jump would overwrite the
 * parked stamp and length.
 */
#include "engine/SoundClock.h"

#include "engine/FFmpeg.h"

#include <algorithm>
#include <cstdlib>

namespace vidmorph {

namespace {

int64_t FirstTime(int64_t stampUs, int64_t earliestUs)
{
    if (stampUs == AV_NOPTS_VALUE)
        return earliestUs == AV_NOPTS_VALUE ? 0 : earliestUs;
    return earliestUs == AV_NOPTS_VALUE ? stampUs : std::max(stampUs, earliestUs);
}

} // namespace

std::optional<int64_t> TSoundClock::Place(int64_t stampUs, int64_t lengthUs, int64_t earliestUs, int64_t toleranceUs)
{
    int64_t time = NextUs_;
    if (NextUs_ == AV_NOPTS_VALUE) {
        time = FirstTime(stampUs, earliestUs);
    } else if (StampsBelieved_ && stampUs != AV_NOPTS_VALUE) {
        if (std::llabs(stampUs - NextUs_) > toleranceUs) {
            HeldStampUs_ = stampUs;
            HeldLengthUs_ = lengthUs;
            return std::nullopt;
        }
        time = stampUs;
    }
    NextUs_ = time + lengthUs;
    return time;
}

void TSoundClock::Hold(const AVFrame* block)
{
    HeldBlock_.reset(lib::av_frame_alloc());
    if (!HeldBlock_ || lib::av_frame_ref(HeldBlock_.get(), block) < 0)
        throw FFMpegException("av_malloc failed");
}

void TSoundClock::Hold(const AVPacket* packet)
{
    HeldPacket_.reset(lib::av_packet_alloc());
    if (!HeldPacket_ || lib::av_packet_ref(HeldPacket_.get(), packet) < 0)
        throw FFMpegException("av_malloc failed");
}

void TSoundClock::DropHeld()
{
    HeldBlock_.reset();
    HeldPacket_.reset();
}

int64_t TSoundClock::Release(int64_t nextStampUs, int64_t toleranceUs)
{
    // Say NextUs_ is 1000000, the tolerance 100000, and a block of 20000 is held at 5000000. A
    // next stamp of 5020000 confirms it there; 1040000 puts it at 1000000 and ends belief in
    // stamps for good.
    const bool confirmed
        = nextStampUs != AV_NOPTS_VALUE && std::llabs(nextStampUs - (HeldStampUs_ + HeldLengthUs_)) <= toleranceUs;
    // The end of the stream says nothing either way: the block follows on.
    if (!confirmed && nextStampUs != AV_NOPTS_VALUE)
        StampsBelieved_ = false;
    const int64_t time = confirmed ? HeldStampUs_ : NextUs_;
    NextUs_ = time + HeldLengthUs_;
    return time;
}

} // namespace vidmorph
