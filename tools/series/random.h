#pragma once
// A small counter-based random source: every image row gets its own stream from the seed,
// the file and the row, so a series is the same whatever the thread count.
#include <cmath>
#include <cstdint>
#include <numbers>

namespace series {

inline uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class RowRandom {
public:
    RowRandom(uint64_t seed, uint64_t file, uint64_t row)
    {
        fState = seed * 0xD1B54A32D192ED03ull ^ (file + 1) * 0xABC98388FB8FAC03ull ^ (row + 1) * 0x8CB92BA72F3D8DD7ull;
        splitmix64(fState);
    }
    // Uniform in (0, 1).
    double Uniform() { return ((double)(splitmix64(fState) >> 11) + 0.5) * (1.0 / 9007199254740992.0); }
    // Standard normal (Box-Muller, both values used).
    double Normal()
    {
        if (fHaveSpare) {
            fHaveSpare = false;
            return fSpare;
        }
        const double r = std::sqrt(-2.0 * std::log(Uniform())), t = 2.0 * std::numbers::pi * Uniform();
        fSpare = r * std::sin(t);
        fHaveSpare = true;
        return r * std::cos(t);
    }

private:
    uint64_t fState;
    double fSpare = 0.0;
    bool fHaveSpare = false;
};

} // namespace series
