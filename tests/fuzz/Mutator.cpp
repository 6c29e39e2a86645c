/*
 * Builds damaged copies of corpus files from a seed and an index. Make piles one to three random
 * edits on one file, while MakeNoise flips bits spread evenly over a file the caller picks. Both
 * seed a local generator and work on a copy, so the corpus stays unchanged between calls. The
 * results depend on the order of the random draws: adding or moving one changes the mutants that
 * come after it. The corpus must not be empty.
 */
#include "tests/fuzz/Mutator.h"

#include <algorithm>
#include <cstdio>

namespace vidmorph::fuzz {

namespace {

// A position, most often in the first kilobytes where headers live.
size_t Position(size_t size, std::mt19937_64& random)
{
    // A modulo by zero would follow for empty data; callers get 0 and must cope with it being no
    // valid index.
    if (size == 0)
        return 0;
    // For 10000 bytes, half the draws stay below 4096; at 4096 bytes or fewer both choices give
    // the whole file.
    const size_t range = random() % 2 == 0 ? std::min<size_t>(size, 4096) : size;
    return random() % range;
}

} // namespace

TBytes TMutator::Make(uint64_t seed, uint64_t index, std::string& description) const
{
    // Seed 1 with index 5 gives 1000008; neighbouring seeds share no value while the index stays
    // below 1000003.
    std::mt19937_64 random(seed * 1000003 + index);
    const size_t source = index % corpus_.size();
    TBytes data = corpus_[source];
    description = "file " + std::to_string(source);
    const int steps = 1 + static_cast<int>(random() % 3);
    for (int step = 0; step < steps; ++step) {
        switch (random() % 4) {
        case 0:
            FlipBits(data, random, description);
            break;
        case 1:
            OverwriteRun(data, random, description);
            break;
        case 2:
            Truncate(data, random, description);
            break;
        default:
            SpliceHeader(data, random, description);
            break;
        }
    }
    return data;
}

TBytes TMutator::MakeNoise(uint64_t seed, uint64_t index, size_t source, double ratio, std::string& description) const
{
    // Apart from Make's: the same numbers never give the same damage in both.
    std::mt19937_64 random((seed * 1000003 + index) ^ 0x9e3779b97f4a7c15ULL);
    TBytes data = corpus_[source];
    const uint64_t bits = data.size() * 8;
    const uint64_t flips = bits == 0 ? 0 : std::binomial_distribution<uint64_t>(bits, ratio)(random);
    for (uint64_t i = 0; i < flips; ++i) {
        const uint64_t bit = random() % bits;
        // Bit 13 is bit 5 of byte 1, mask 0x20.
        data[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    char ratioText[32];
    std::snprintf(ratioText, sizeof ratioText, "%g", ratio);
    description = "file " + std::to_string(source) + ", noise at ratio " + ratioText + ": " + std::to_string(flips)
        + " bits flipped";
    return data;
}

void TMutator::FlipBits(TBytes& data, std::mt19937_64& random, std::string& description) const
{
    const int flips = 1 + static_cast<int>(random() % 16);
    for (int i = 0; i < flips && !data.empty(); ++i)
        data[Position(data.size(), random)] ^= static_cast<uint8_t>(1u << (random() % 8));
    description += ", " + std::to_string(flips) + " bits flipped";
}

void TMutator::OverwriteRun(TBytes& data, std::mt19937_64& random, std::string& description) const
{
    static constexpr uint8_t values[] = {0x00, 0xff, 0x7f, 0x80};
    const size_t at = Position(data.size(), random);
    // Clipped to the bytes left after at, so the run cannot pass the end; empty data gives length
    // 0.
    const size_t length = std::min<size_t>(1 + random() % 64, data.size() - at);
    const uint8_t value = random() % 2 ? values[random() % 4] : static_cast<uint8_t>(random());
    std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), length, value);
    description += ", " + std::to_string(length) + " bytes overwritten at " + std::to_string(at);
}

void TMutator::Truncate(TBytes& data, std::mt19937_64& random, std::string& description) const
{
    // The position is below the old size, so at least one byte goes and the result may be empty.
    data.resize(Position(data.size(), random));
    description += ", cut at " + std::to_string(data.size());
}

void TMutator::SpliceHeader(TBytes& data, std::mt19937_64& random, std::string& description) const
{
    const TBytes& other = corpus_[random() % corpus_.size()];
    const size_t head = Position(other.size(), random);
    // Limited by both sizes: data keeps its length even when an earlier step cut it shorter than
    // head.
    std::copy_n(other.begin(), std::min(head, data.size()), data.begin());
    description += ", " + std::to_string(head) + " bytes of another file's head";
}

} // namespace vidmorph::fuzz
