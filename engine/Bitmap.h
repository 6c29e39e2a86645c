#pragma once
// The picture handed to the custom hook and shown by the previewer: 24-bit
// pixels in blue, green, red order, rows from the top, each row padded to a
// multiple of four bytes so that a window toolkit can wrap the pixels
// without copying them.
#include <cstdint>
#include <mutex>
#include <vector>

namespace vidmorph {

struct TBitmap {
    TBitmap(int width, int height)
        : Width(width), Height(height), Stride((width * 3 + 3) & ~3), Pixels(size_t(Stride) * height)
    {
    }

    uint8_t* ScanLine(int row) { return Pixels.data() + size_t(row) * Stride; }
    const uint8_t* ScanLine(int row) const { return Pixels.data() + size_t(row) * Stride; }

    const int Width;
    const int Height;
    const int Stride; // bytes from one row to the next
    std::vector<uint8_t> Pixels;
    // Held by the engine while the custom hook has the bitmap; whoever draws
    // on it from another thread takes it too. Recursive, so that the hook's
    // handler may take it again.
    std::recursive_mutex CanvasLock;
};

} // namespace vidmorph
