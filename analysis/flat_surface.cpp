#include "analysis/flat_surface.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace exposure {

namespace {

constexpr uint32 kMaxDegree = 8;
// Up to this degree a grid needs only as many blocks as terms. The terms above it are what a
// strong fall-off far off the frame's centre needs out in its far corner (with corners at 48 %
// and the centre at 0.58 of the width and 0.42 of the height, a degree-6 surface leaves the far
// corner 0.5 % bright), but the fewer blocks they rest on, the more they follow a dust spot or
// swing out at the rim: they are fitted only where every term has kBlocksPerHighTerm blocks.
constexpr uint32 kLowDegree = 6;
constexpr uint32 kBlocksPerHighTerm = 10;

// Mean of (position - centre) / scale raised to 0 .. powers - 1 over a block's sampled positions.
std::vector<double> sampledPowers(uint32 first, uint32 end, uint32 step, double centre, double scale, uint32 powers)
{
    std::vector<double> sum(powers, 0.0);
    uint32 n = 0;
    for (uint32 p = first; p < end; p += step, ++n) {
        const double t = ((double)p - centre) / scale;
        double power = 1.0;
        for (uint32 i = 0; i < powers; ++i, power *= t) sum[i] += power;
    }
    for (double& s : sum) s /= std::max<uint32>(n, 1);
    return sum;
}

uint32 samplesAlong(uint32 first, uint32 end, uint32 step) { return (end - first + step - 1) / step; }

// Least squares by Householder reflections: the x minimising |A x - b| for the m x n matrix A
// (row-major), m >= n. A column that adds nothing the others do not span gets 0.
std::vector<double> leastSquares(std::vector<double> a, std::vector<double> b, size_t m, size_t n)
{
    std::vector<double> diagonal(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        double norm = 0.0;
        for (size_t i = k; i < m; ++i) norm += a[i * n + k] * a[i * n + k];
        norm = std::sqrt(norm);
        if (norm == 0.0) continue;
        const double alpha = a[k * n + k] > 0 ? -norm : norm;
        a[k * n + k] -= alpha;
        double vv = 0.0;
        for (size_t i = k; i < m; ++i) vv += a[i * n + k] * a[i * n + k];
        for (size_t j = k + 1; j < n; ++j) {
            double dot = 0.0;
            for (size_t i = k; i < m; ++i) dot += a[i * n + k] * a[i * n + j];
            const double f = 2.0 * dot / vv;
            for (size_t i = k; i < m; ++i) a[i * n + j] -= f * a[i * n + k];
        }
        double dot = 0.0;
        for (size_t i = k; i < m; ++i) dot += a[i * n + k] * b[i];
        const double f = 2.0 * dot / vv;
        for (size_t i = k; i < m; ++i) b[i] -= f * a[i * n + k];
        diagonal[k] = alpha;
    }
    double largest = 0.0;
    for (double d : diagonal) largest = std::max(largest, std::abs(d));
    std::vector<double> x(n, 0.0);
    for (size_t k = n; k-- > 0;) {
        if (std::abs(diagonal[k]) <= 1e-12 * largest) continue;
        double s = b[k];
        for (size_t j = k + 1; j < n; ++j) s -= a[k * n + j] * x[j];
        x[k] = s / diagonal[k];
    }
    return x;
}

} // namespace

SmoothSurface::SmoothSurface(const std::vector<uint16>& means, uint32 height, uint32 width, int32 log2, uint32 step)
{
    const uint32 bs = 1u << log2;
    fRows = (height + bs - 1) >> log2;
    fCols = (width + bs - 1) >> log2;
    fCentreX = 0.5 * ((double)width - 1.0);
    fCentreY = 0.5 * ((double)height - 1.0);
    fScale = std::max(0.5, 0.5 * (double)std::max(width, height));
    const size_t blocks = (size_t)fRows * fCols;
    if (blocks == 0) return;

    // The highest total degree whose terms the grid has blocks for; along an axis of n blocks
    // no power above n - 1 can be told apart.
    std::vector<std::pair<uint32, uint32>> terms;
    uint32 degree = kMaxDegree + 1;
    while (degree-- > 0) {
        terms.clear();
        for (uint32 j = 0; j <= degree && j < fRows; ++j)
            for (uint32 i = 0; i + j <= degree && i < fCols; ++i) terms.push_back({i, j});
        if (terms.size() * (degree > kLowDegree ? kBlocksPerHighTerm : 1) <= blocks) break;
    }
    fPowersX = std::min(std::max(degree, kLowDegree) + 1, fCols);
    fPowersY = std::min(std::max(degree, kLowDegree) + 1, fRows);

    std::vector<uint32> samplesX(fCols), samplesY(fRows);
    for (uint32 bc = 0; bc < fCols; ++bc) {
        const uint32 first = bc * bs, end = std::min(width, first + bs);
        fBlockPowersX.push_back(sampledPowers(first, end, step, fCentreX, fScale, fPowersX));
        samplesX[bc] = samplesAlong(first, end, step);
    }
    for (uint32 br = 0; br < fRows; ++br) {
        const uint32 first = br * bs, end = std::min(height, first + bs);
        fBlockPowersY.push_back(sampledPowers(first, end, step, fCentreY, fScale, fPowersY));
        samplesY[br] = samplesAlong(first, end, step);
    }

    const size_t n = terms.size();
    std::vector<double> a(blocks * n), b(blocks);
    for (uint32 br = 0; br < fRows; ++br)
        for (uint32 bc = 0; bc < fCols; ++bc) {
            const size_t row = (size_t)br * fCols + bc;
            const double weight = std::sqrt((double)samplesX[bc] * samplesY[br]);
            for (size_t t = 0; t < n; ++t)
                a[row * n + t] = weight * fBlockPowersX[bc][terms[t].first] * fBlockPowersY[br][terms[t].second];
            b[row] = weight * means[row];
        }
    const std::vector<double> x = leastSquares(std::move(a), std::move(b), blocks, n);
    fCoef.assign((size_t)fPowersX * fPowersY, 0.0);
    for (size_t t = 0; t < n; ++t) fCoef[(size_t)terms[t].second * fPowersX + terms[t].first] = x[t];
}

std::vector<double> SmoothSurface::alongRow(double y) const
{
    std::vector<double> row(fPowersX, 0.0);
    const double t = v(y);
    double power = 1.0;
    for (uint32 j = 0; j < fPowersY; ++j, power *= t)
        for (uint32 i = 0; i < fPowersX; ++i) row[i] += fCoef[(size_t)j * fPowersX + i] * power;
    return row;
}

double SmoothSurface::columnValue(const std::vector<double>& row, double x) const
{
    const double t = u(x);
    double value = 0.0;
    for (size_t i = row.size(); i-- > 0;) value = value * t + row[i];
    return value;
}

double SmoothSurface::blockMean(uint32 br, uint32 bc) const
{
    double value = 0.0;
    for (uint32 j = 0; j < fPowersY; ++j)
        for (uint32 i = 0; i < fPowersX; ++i)
            value += fCoef[(size_t)j * fPowersX + i] * fBlockPowersX[bc][i] * fBlockPowersY[br][j];
    return value;
}

} // namespace exposure
