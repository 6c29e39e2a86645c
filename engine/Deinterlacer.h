#pragma once
// Deinterlacing of one input video stream through a yadif filter graph. The
// graph is made for the first picture's size and format and kept for the
// run; yadif looks one picture ahead, so each picture given comes back one
// call later, and the last one when the input has ended.
#include "engine/LibPtr.h"

namespace vidmorph {

class TDeinterlacer {
public:
    // Makes the graph for pictures like this one; when it cannot be made,
    // every picture given fails.
    void Open(const AVFrame& picture);
    // Gives a picture (its pts in microseconds) and, when the deinterlaced
    // previous one comes out, puts it in the picture's place. Result: 1 a
    // picture came, 0 none yet, negative on failure (picture unchanged).
    int Filter(AVFrame* picture);
    // After the end of input: the picture still held, one per call.
    bool Drain(AVFrame* picture);

private:
    int Receive(AVFrame* picture);

    FilterGraphPtr graph_;
    FramePtr out_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    bool drained_ = false;
};

} // namespace vidmorph
