/*
 * Fraction arithmetic on AVRational plus two small helpers. Subtraction and conversion from double
 * reduce through av_reduce, so the utility library must be bound first; FreePacket needs the codec
 * library.
 */
#include "binding/Rational.h"

#include "binding/AVCodecHlpr.h"
#include "binding/AVUtilHlpr.h"

#include <cmath>
#include <cstdlib>

namespace vidmorph {

int RationalCompare(AVRational a, AVRational b)
{
    // Gives the right order for positive denominators: 1/2 against 1/3 is 3 - 2 = 1, so the result
    // is 1.
    const int64_t difference = int64_t(a.num) * b.den - int64_t(b.num) * a.den;
    return difference > 0 ? 1 : difference < 0 ? -1 : 0;
}

double RationalToFloat(AVRational a)
{
    return double(a.num) / double(a.den);
}

AVRational RationalSubtract(AVRational a, AVRational b)
{
    AVRational result {};
    lib::av_reduce(&result.num, &result.den, int64_t(a.num) * b.den - int64_t(b.num) * a.den,
        int64_t(a.den) * b.den, 2147483647);
    return result;
}

AVRational FloatToRational(double x, int max)
{
    // The 1e-20 keeps log2 finite when x is 0.
    int exponent = static_cast<int>(std::nearbyint(std::log2(std::fabs(x) + 1e-20)));
    if (exponent < 0)
        exponent = 0;
    // Always within 0 to 31. For x = 25 the exponent is 5, and 56 modulo 32 gives 24.
    const int shift = ((61 - exponent) % 32 + 32) % 32;
    const int64_t denominator = int64_t(1) << shift;
    const int64_t numerator = static_cast<int64_t>(std::nearbyint(x * double(denominator) + 0.5));
    AVRational result {};
    lib::av_reduce(&result.num, &result.den, numerator, denominator, max);
    return result;
}

int ClipInt(int a, int min, int max)
{
    if (a < min)
        return min;
    if (a > max)
        return max;
    return a;
}

void FreePacket(AVPacket* packet)
{
    // Null is accepted; the packet structure itself is not freed.
    if (packet)
        lib::av_packet_unref(packet);
}

} // namespace vidmorph
