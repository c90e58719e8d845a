#pragma once
// exp, log and the normal distribution's tail from + - * / alone, so that they give the same
// double on every platform and compiler (the C library's versions differ in the last bits
// between x86-64, where a variant for the processor is picked at run time, and ARM64). The
// merged files' noise profiles are built with them.

namespace accumulation {

// e^y within about one unit in the last place; 0 below -745.
double portableExp(double y);

// The natural logarithm within about one and a half units in the last place.
double portableLog(double x);

// The probability that a standard normal sample exceeds t, for t >= 0, within a few units in
// the last place (about 1e-15 relative).
double normalUpperTail(double t);

} // namespace accumulation
