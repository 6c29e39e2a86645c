#pragma once
// The marks of the sync fixtures, shared by the program that draws them
// (vidmorph-mksync) and the reader that finds them again in any conversion.
// Every picture carries its frame number as a row of light and dark cells
// across the middle of the picture, wide enough to survive scaling to a
// quarter of the width and lossy coding. For the first tenth of a second of
// every whole second the rest of the picture is white, and a 1 kHz beep
// starts with the first white picture, so beep minus flash is zero in a
// fixture and measures the A/V offset of any file made from it.
#include <cstdint>

namespace vidmorph::test::sync {

inline constexpr int NumberBits = 11; // frame numbers 0 .. 2047
inline constexpr int CodeCells = NumberBits + 1; // the last cell is even parity
// The code row, in fractions of the picture height.
inline constexpr double CodeTop = 0.40;
inline constexpr double CodeBottom = 0.60;

inline constexpr uint8_t DarkLuma = 16;
inline constexpr uint8_t LightLuma = 235;
inline constexpr uint8_t BackgroundLuma = 60;
inline constexpr uint8_t SquareLuma = 110; // a moving square, so the encoders see motion

inline constexpr double FlashSeconds = 0.1;
inline constexpr double BeepSeconds = 0.1;
inline constexpr double BeepHz = 1000;
inline constexpr double BeepAmplitude = 0.5; // of full scale

// Whether the code cell holds a one for frame number.
inline bool CodeBit(int number, int cell)
{
    if (cell < NumberBits)
        return (number >> (NumberBits - 1 - cell)) & 1;
    return __builtin_parity(static_cast<unsigned>(number)) != 0;
}

} // namespace vidmorph::test::sync
