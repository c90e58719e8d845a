#pragma once
// The smooth surface a flat field's block means are fitted with, so that the fall-off it follows
// is the same on a frame of few blocks as on one of many.
#include <vector>

#include "sdk/dng.h"

namespace exposure {

// A polynomial of total degree up to 6 in a position's row and column (pixels from the top-left
// corner of the area its blocks tile), fewer terms where the grid has too few blocks for them;
// up to 8 where the grid has ten blocks for every term (about 1600 x 1100 pixels of 64-pixel
// blocks and more).
class SmoothSurface {
public:
    // Fits the means of the height x width area's blocks of 2^log2 pixels (rows x cols in
    // row-major order, the last ones cut at the area's edges), whose samples are taken at every
    // step-th row and column from each block's first: least squares of the surface's own mean
    // over each block's samples against the block's mean, each block weighted by its samples.
    SmoothSurface(const std::vector<uint16>& means, uint32 height, uint32 width, int32 log2, uint32 step);

    // The coefficients of the surface along row y, for columnValue.
    std::vector<double> alongRow(double y) const;
    // The surface at column x of the row whose coefficients are given.
    double columnValue(const std::vector<double>& row, double x) const;
    double at(double y, double x) const { return columnValue(alongRow(y), x); }

    // The surface's mean over the samples of block (br, bc), as the fit compared it with the
    // block's mean.
    double blockMean(uint32 br, uint32 bc) const;

private:
    double u(double x) const { return (x - fCentreX) / fScale; }
    double v(double y) const { return (y - fCentreY) / fScale; }

    uint32 fRows, fCols;
    double fCentreX, fCentreY, fScale;
    uint32 fPowersX = 0, fPowersY = 0;                    // powers 0 .. fPowers - 1 of each axis in use
    std::vector<double> fCoef;                            // fPowersY x fPowersX, zero for terms not fitted
    std::vector<std::vector<double>> fBlockPowersX, fBlockPowersY; // per block column / row: mean of u^i, v^j
};

} // namespace exposure
