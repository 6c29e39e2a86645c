#pragma once
// Deterministic damage to media files: the same seed and index always give
// the same mutant, so a crash found once can be made again from its numbers.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vidmorph::fuzz {

using TBytes = std::vector<uint8_t>;

class TMutator {
public:
    explicit TMutator(std::vector<TBytes> corpus) : corpus_(std::move(corpus)) { }

    // Mutant number index of the run with this seed; describes what was done.
    TBytes Make(uint64_t seed, uint64_t index, std::string& description) const;
    // Noise as an outside mutator (zzuf) makes it: every bit of corpus file
    // source flipped with probability ratio, headers and all.
    TBytes MakeNoise(uint64_t seed, uint64_t index, size_t source, double ratio, std::string& description) const;

private:
    void FlipBits(TBytes& data, std::mt19937_64& random, std::string& description) const;
    void OverwriteRun(TBytes& data, std::mt19937_64& random, std::string& description) const;
    void Truncate(TBytes& data, std::mt19937_64& random, std::string& description) const;
    void SpliceHeader(TBytes& data, std::mt19937_64& random, std::string& description) const;

    std::vector<TBytes> corpus_;
};

} // namespace vidmorph::fuzz
