/*
 * Holds a noise model for each plane, in which variance grows linearly with the signal.
 * dng_noise_profile keeps a list of dng_noise_function values. The profile is valid when the list
 * is non-empty and every function has a positive scale and a non-negative offset. It fits a
 * negative when one function serves all planes, or when there are at least as many functions as
 * planes.
 */
#pragma once
// Noise model per plane: variance = scale * x + offset, x the signal in [0, 1].
#include <vector>

#include "sdk/core/errors.h"

class dng_noise_function {
public:
    dng_noise_function() = default;
    dng_noise_function(real64 scale, real64 offset) : fScale(scale), fOffset(offset) {}
    real64 Scale() const { return fScale; }
    real64 Offset() const { return fOffset; }
    // A zero scale fails this test, so a default-constructed function is never valid.
    bool IsValid() const { return fScale > 0.0 && fOffset >= 0.0; }

private:
    real64 fScale = 0.0;
    real64 fOffset = 0.0;
};

class dng_noise_profile {
public:
    dng_noise_profile() = default;
    explicit dng_noise_profile(std::vector<dng_noise_function> functions) : fFunctions(std::move(functions)) {}

    bool IsValid() const
    {
        if (fFunctions.empty()) return false;
        for (const auto& f : fFunctions)
            if (!f.IsValid()) return false;
        return true;
    }
    bool IsValidForNegative(uint32 planes) const
    {
        // Example: for 3 planes, a profile of 1 or of 3 or more functions passes, but one of 2
        // functions does not.
        return IsValid() && (fFunctions.size() == 1 || fFunctions.size() >= planes);
    }
    uint32 NumFunctions() const { return (uint32)fFunctions.size(); }
    // A single function answers every index; past a longer profile's end is an error.
    const dng_noise_function& NoiseFunction(uint32 index) const
    {
        if (fFunctions.size() == 1) return fFunctions[0];
        if (index >= fFunctions.size()) ThrowProgramError("Noise profile index out of range");
        return fFunctions[index];
    }
    const std::vector<dng_noise_function>& Functions() const { return fFunctions; }

private:
    std::vector<dng_noise_function> fFunctions;
};
