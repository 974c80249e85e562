// Forward real discrete Fourier transform of power-of-two lengths, in place, with
// twiddle tables that the caller owns and the transform builds on first use.
#pragma once

namespace app {

// Transforms the n reals in a (n a power of two, at least 4; isgn 1 = forward, the
// only direction) into
//   a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k] for 0 < k < n/2,
// with R[k] = sum a[j] cos(2 pi j k / n) and I[k] = sum a[j] sin(2 pi j k / n),
// unscaled.
//
// ip and w belong to the caller, who keeps them across calls and zeroes ip[0] and
// ip[1] before the first one. For lengths up to 2^c, ip holds 2 + 2^((c - 1) / 2)
// ints and w holds 2^c / 2 doubles. ip[0] and ip[1] record the sizes (length / 4)
// of the two tables held in w; the tables are rebuilt only when a call asks for a
// longer length than they were built for, and serve every shorter power of two.
// Once they exist a call neither allocates nor evaluates a trigonometric function.
// Calls sharing ip and w must not overlap.
//
// Any other n or isgn leaves a, ip and w untouched.
void rdft(int n, int isgn, double* a, int* ip, double* w);

}  // namespace app
