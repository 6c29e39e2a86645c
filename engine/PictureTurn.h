#pragma once
// Films recorded sideways (phones) store their pictures as the sensor saw
// them and say in the stream's display matrix how to turn them upright. A
// converted stream is turned here and written upright without the matrix; a
// copied stream keeps the stored pictures and the matrix with them.
#include "engine/LibPtr.h"

namespace vidmorph {

// The clockwise turn (0, 90, 180 or 270 degrees) the stream's display
// matrix asks for; 0 without one, or for a matrix that also mirrors or
// turns by another angle.
int DisplayTurn(const AVStream* stream);

// Whether a turn makes the picture's width its height.
inline bool TurnsSideways(int degrees)
{
    return degrees == 90 || degrees == 270;
}

// Gives the copy of a stream the source's display matrix, so that players
// turn the copied pictures as they turned the source's. False when out of memory.
bool CopyDisplayMatrix(const AVStream* from, AVStream* to);

// Turns the pictures of one stream through a filter graph made for one
// size and pixel format.
class TPictureTurner {
public:
    // False when the graph cannot be made for these pictures.
    bool Open(int width, int height, AVPixelFormat format, AVRational sampleAspect, int degrees);
    // Replaces the picture by its turned copy; false on failure.
    bool Turn(AVFrame* picture);

    int Width() const { return width_; }
    int Height() const { return height_; }
    AVPixelFormat Format() const { return format_; }

private:
    FilterGraphPtr graph_;
    FramePtr out_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
};

} // namespace vidmorph
