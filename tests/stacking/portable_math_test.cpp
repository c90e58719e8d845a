/*
 * Compares portableExp, portableLog and normalUpperTail with the C library evaluated in long
 * double, keeping the worst relative error of each over dense sweeps. It then checks exact results
 * at zero and one, and at the overflow, underflow and domain edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stacking/portable_math.h"

using namespace accumulation;

namespace {
// The error is relative to the reference, so it is undefined where the reference is zero, which is
// why both log sweeps skip x == 1.
double relativeError(double ours, double reference) { return std::fabs(ours - reference) / std::fabs(reference); }
constexpr double kUlp = std::numeric_limits<double>::epsilon();
} // namespace

// Against the C library's functions (within a unit or two in the last place themselves) over
// the ranges the noise integral uses and beyond; long double where the platform has more digits.
TEST(PortableMath, AgreesWithTheCLibrary)
{
    double worstExp = 0.0, worstLog = 0.0, worstTail = 0.0;
    for (double y = -700.0; y < 700.0; y += 0.0137)
        worstExp = std::max(worstExp, relativeError(portableExp(y), (double)std::exp((long double)y)));
    for (double y = -1e-6; y < 1e-6; y += 1.37e-9)
        worstExp = std::max(worstExp, relativeError(portableExp(y), (double)std::exp((long double)y)));
    // Geometric steps of 1.37 cover 600 decades of magnitude in about 4400 samples.
    for (double x = 1e-300; x < 1e300; x *= 1.37)
        if (x != 1.0) worstLog = std::max(worstLog, relativeError(portableLog(x), (double)std::log((long double)x)));
    for (double x = 0.5; x < 2.0; x += 1.37e-5)
        if (x != 1.0) worstLog = std::max(worstLog, relativeError(portableLog(x), (double)std::log((long double)x)));
    // Steps of 1/1024 are exact in binary, giving 30721 points from 0 to 30 inclusive.
    for (double t = 0.0; t <= 30.0; t += 1.0 / 1024)
        worstTail = std::max(worstTail, relativeError(normalUpperTail(t),
                                                      (double)(0.5L * std::erfc((long double)t / std::sqrt(2.0L)))));
    EXPECT_LT(worstExp, 3 * kUlp);
    EXPECT_LT(worstLog, 3 * kUlp);
    EXPECT_LT(worstTail, 20 * kUlp);

    EXPECT_EQ(portableExp(0.0), 1.0);
    EXPECT_EQ(portableLog(1.0), 0.0);
    EXPECT_EQ(portableExp(-800.0), 0.0);
    EXPECT_TRUE(std::isinf(portableExp(800.0)));
    EXPECT_TRUE(std::isinf(portableLog(0.0)) && portableLog(0.0) < 0.0);
    EXPECT_TRUE(std::isnan(portableLog(-1.0)));
    EXPECT_EQ(normalUpperTail(0.0), 0.5);
    EXPECT_EQ(normalUpperTail(50.0), 0.0);
}
