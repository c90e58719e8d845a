#include "stacking/portable_math.h"

#include <cmath>

namespace accumulation {

namespace {
// ln 2 split so that k * kLn2Hi is exact for every exponent k of a double.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kSqrtTwoPi = 2.50662827463100050242;
} // namespace

double portableExp(double y)
{
    if (std::isnan(y)) return y;
    if (!(y > -745.0)) return 0.0;
    if (y > 709.78) return HUGE_VAL;
    // y = k ln 2 + r with |r| <= ln 2 / 2; e^r by its Taylor series, 17 terms past 1e-19.
    const double k = std::nearbyint(y / (kLn2Hi + kLn2Lo));
    const double r = (y - k * kLn2Hi) - k * kLn2Lo;
    double p = 1.0;
    for (int i = 17; i >= 1; --i) p = 1.0 + p * r / i;
    return std::ldexp(p, (int)k);
}

double portableLog(double x)
{
    if (std::isnan(x) || x < 0.0) return NAN;
    if (x == 0.0) return -HUGE_VAL;
    if (std::isinf(x)) return x;
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)); log m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --e;
    }
    const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
    double p = 0.0;
    for (int k = 14; k >= 1; --k) p = 1.0 / (2 * k + 1) + s2 * p;
    return e * kLn2Hi + (e * kLn2Lo + (2.0 * s + 2.0 * s * (s2 * p)));
}

double normalUpperTail(double t)
{
    if (std::isnan(t)) return t;
    const double density = portableExp(-0.5 * t * t) / kSqrtTwoPi;
    if (t < 1.0) {
        // 1/2 - density * (t + t^3/3 + t^5/(3*5) + ...): little cancellation below 1.
        double term = t, sum = t;
        for (int k = 1; term > 1e-17 * sum; ++k) {
            term = term * t * t / (2 * k + 1);
            sum += term;
        }
        return 0.5 - density * sum;
    }
    // The continued fraction of the tail over the density, t + 1/(t + 2/(t + 3/(t + ...))),
    // cut where it has settled to the last place; it settles faster the larger t.
    const int depth = t > 30.0 ? 40 : 40 + (int)(460.0 / (t * t));
    double f = t;
    for (int k = depth; k >= 1; --k) f = t + k / f;
    return density / f;
}

} // namespace accumulation
