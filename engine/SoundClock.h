#pragma once
// Where each decoded block of a sound stream goes on its time line. A block
// follows the one before by its samples; its own time (its packet's) moves
// it only where the stream's times can be believed: a jump (a hole in the
// sound, a join) is taken once the next block goes on from where the jump
// led. A stream whose times jump without that, as in Ogg files an older
// libavformat wrote with thousands of empty sound packets (read back, their
// times swing seconds back and forth), is timed by its samples alone from
// then on.
#include "engine/LibPtr.h"

#include <cstdint>
#include <optional>

namespace vidmorph {

class TSoundClock {
public:
    // The time of a block of lengthUs stamped stampUs (AV_NOPTS_VALUE: no
    // time of its own), in microseconds; none when the block jumps and must
    // wait for the next one to show whether the jump is real (Hold it).
    // earliestUs is where the stream starts by its container (AV_NOPTS_VALUE:
    // unknown): the first block does not lie before it. A block within
    // toleranceUs of the end of the one before keeps its own time.
    std::optional<int64_t> Place(int64_t stampUs, int64_t lengthUs, int64_t earliestUs, int64_t toleranceUs);

    // Keeps a block that Place held back, decoded or as its packet (a
    // copied stream's), with its own reference.
    void Hold(const AVFrame* block);
    void Hold(const AVPacket* packet);
    const AVFrame* HeldBlock() const { return HeldBlock_.get(); }
    const AVPacket* HeldPacket() const { return HeldPacket_.get(); }
    // The held block's time, given the time of the block after it
    // (AV_NOPTS_VALUE at the end of the stream). The caller drops the block
    // once it has used it.
    int64_t Release(int64_t nextStampUs, int64_t toleranceUs);
    void DropHeld();

private:
    int64_t NextUs_ = AV_NOPTS_VALUE; // where the block after the last placed one starts
    bool StampsBelieved_ = true;
    FramePtr HeldBlock_;
    PacketPtr HeldPacket_;
    int64_t HeldStampUs_ = 0;
    int64_t HeldLengthUs_ = 0;
};

} // namespace vidmorph
