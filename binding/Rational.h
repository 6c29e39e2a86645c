#pragma once
#include "binding/LibAVHeaders.h"

namespace vidmorph {

// +1, -1 or 0 by the sign of a - b. The cross products are 64-bit so that
// large time bases cannot overflow.
int RationalCompare(AVRational a, AVRational b);
double RationalToFloat(AVRational a);
AVRational RationalSubtract(AVRational a, AVRational b);
// The fraction nearest x with numerator and denominator not above max.
AVRational FloatToRational(double x, int max);
int ClipInt(int a, int min, int max);
// Releases what a packet references (the successor of the old destructor call).
void FreePacket(AVPacket* packet);

} // namespace vidmorph
