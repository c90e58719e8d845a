#pragma once
// The colour matrices of a file are used long after its load (for the white balance, the
// export's profile, the output's previews); a matrix error raised there says what is wrong with
// them but not whose they are.
#include "sdk/dng.h"

// Runs f; a matrix error (100007) that leaves it gets a line naming the file the colours are
// taken from.
template <typename F>
void namingTheColourSource(const char* path, F&& f)
{
    try {
        f();
    } catch (const dng_exception& e) {
        if (e.ErrorCode() == dng_error_matrix_math) ReportError("Unusable colour matrices in the file", path);
        throw;
    }
}
