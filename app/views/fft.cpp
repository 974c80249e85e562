// The n reals are transformed as n/2 complex points z[m] = a[2m] + i a[2m+1]: a
// radix-4 complex FFT with natural-order input and bit-reversed output, then the
// real-to-complex split done in that bit-reversed order, then one cache-friendly
// bit-reversal permutation into natural order.
//
// Every twiddle factor of both steps is W(p) = exp(i pi r(p)), where r(p) is the
// binary fraction whose bits are those of p read backwards (r(1) = 1/2, r(2) = 1/4,
// r(3) = 3/4, ...). W(p) does not depend on the length, so a table of W(p) for
// small p serves every length, and W(2b + 1) = i W(2b) lets it hold even p only.
//
// Layout of w for a table length nt (ip[0] = ip[1] = nt / 4):
//   [0, nt/4)      W(2b) for b < nt/8, as (cos, sin) pairs: the complex FFT's
//                  twiddles, and the split's for every length below nt;
//   [nt/4, nt/2)   W(nt/4 + q) for q < nt/8: the split's twiddles of the top
//                  bit-reversed segment at length nt itself.
#include "views/fft.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>

namespace app {
namespace {

using std::size_t;

uint32_t reverse_bits32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// W(p) computed the same way whatever table it goes into, so that tables of any
// length hold bit-identical entries: the angle is reduced to [0, pi/4] first, which
// also keeps cos and sin at full accuracy.
void root_of_unity(size_t p, double* c, double* s) {
    double x = static_cast<double>(reverse_bits32(static_cast<uint32_t>(p))) * 0x1p-32;
    const bool quarter_turn = x >= 0.5;
    if (quarter_turn) x -= 0.5;
    double cx, sx;
    if (x <= 0.25) {
        cx = std::cos(std::numbers::pi * x);
        sx = std::sin(std::numbers::pi * x);
    } else {
        cx = std::sin(std::numbers::pi * (0.5 - x));
        sx = std::cos(std::numbers::pi * (0.5 - x));
    }
    if (quarter_turn) {
        *c = -sx;
        *s = cx;
    } else {
        *c = cx;
        *s = sx;
    }
}

void make_tables(size_t n, double* w) {
    const size_t eighth = n / 8;
    double* e = w;
    double* f = w + n / 4;
    for (size_t b = 0; b < eighth; ++b) root_of_unity(2 * b, &e[2 * b], &e[2 * b + 1]);
    for (size_t q = 0; q < eighth; ++q) root_of_unity(n / 4 + q, &f[2 * q], &f[2 * q + 1]);
}

// W(p) for p below twice the even-entry count of the table at e.
inline void twiddle(const double* e, size_t p, double* c, double* s) {
    const double ec = e[p & ~size_t{1}];
    const double es = e[(p & ~size_t{1}) + 1];
    if (p & 1) {
        *c = -es;
        *s = ec;
    } else {
        *c = ec;
        *s = es;
    }
}

// One radix-4 step (two radix-2 stages) on block b of len complex points at x.
void radix4_pass(double* x, size_t len, size_t b, const double* e) {
    const size_t q = 2 * (len / 4);  // quarter, in doubles
    double* x0 = x;
    double* x1 = x + q;
    double* x2 = x + 2 * q;
    double* x3 = x + 3 * q;
    if (b == 0) {
        for (size_t j = 0; j < q; j += 2) {
            const double s02r = x0[j] + x2[j], s02i = x0[j + 1] + x2[j + 1];
            const double d02r = x0[j] - x2[j], d02i = x0[j + 1] - x2[j + 1];
            const double s13r = x1[j] + x3[j], s13i = x1[j + 1] + x3[j + 1];
            const double d13r = x1[j] - x3[j], d13i = x1[j + 1] - x3[j + 1];
            x0[j] = s02r + s13r;
            x0[j + 1] = s02i + s13i;
            x1[j] = s02r - s13r;
            x1[j + 1] = s02i - s13i;
            x2[j] = d02r - d13i;
            x2[j + 1] = d02i + d13r;
            x3[j] = d02r + d13i;
            x3[j + 1] = d02i - d13r;
        }
        return;
    }
    const double w1r = e[2 * b], w1i = e[2 * b + 1];
    double w2r, w2i;
    twiddle(e, b, &w2r, &w2i);
    const double w3r = w1r * w2r - w1i * w2i, w3i = w1r * w2i + w1i * w2r;
    for (size_t j = 0; j < q; j += 2) {
        const double u1r = w1r * x1[j] - w1i * x1[j + 1], u1i = w1r * x1[j + 1] + w1i * x1[j];
        const double u2r = w2r * x2[j] - w2i * x2[j + 1], u2i = w2r * x2[j + 1] + w2i * x2[j];
        const double u3r = w3r * x3[j] - w3i * x3[j + 1], u3i = w3r * x3[j + 1] + w3i * x3[j];
        const double s02r = x0[j] + u2r, s02i = x0[j + 1] + u2i;
        const double d02r = x0[j] - u2r, d02i = x0[j + 1] - u2i;
        const double s13r = u1r + u3r, s13i = u1i + u3i;
        const double d13r = u1r - u3r, d13i = u1i - u3i;
        x0[j] = s02r + s13r;
        x0[j + 1] = s02i + s13i;
        x1[j] = s02r - s13r;
        x1[j + 1] = s02i - s13i;
        x2[j] = d02r - d13i;
        x2[j + 1] = d02i + d13r;
        x3[j] = d02r + d13i;
        x3[j + 1] = d02i - d13r;
    }
}

// All remaining radix-4 steps of block b (len a power of 4).
void complex_fft_block(double* x, size_t len, size_t b, const double* e) {
    for (size_t l = len, count = 1; l >= 4; l /= 4, count *= 4) {
        for (size_t k = 0; k < count; ++k) radix4_pass(x + 2 * k * l, l, b * count + k, e);
    }
}

// n2 complex points, natural order in, bit-reversed order out.
void complex_fft(double* a, size_t n2, const double* e) {
    size_t len = n2;
    size_t blocks = 1;
    if ((std::countr_zero(n2) & 1) != 0) {
        const size_t h = n2;  // half the points, in doubles
        for (size_t j = 0; j < h; ++j) {
            const double x0 = a[j], x1 = a[j + h];
            a[j] = x0 + x1;
            a[j + h] = x0 - x1;
        }
        len /= 2;
        blocks = 2;
    }
    for (size_t k = 0; k < blocks; ++k) complex_fft_block(a + 2 * k * len, len, k, e);
}

// X[k] and X[n2 - k] of the real transform from Z[k] (at pa) and Z[n2 - k] (at pb),
// written back in their places; t = exp(i pi k / n2).
inline void split_pair(double* pa, double* pb, double tr, double ti) {
    const double er = 0.5 * (pa[0] + pb[0]), ei = 0.5 * (pa[1] - pb[1]);
    const double dr = 0.5 * (pa[0] - pb[0]), di = 0.5 * (pa[1] + pb[1]);
    const double pr = tr * di + ti * dr, pi = ti * di - tr * dr;
    pa[0] = er + pr;
    pa[1] = ei + pi;
    pb[0] = er - pr;
    pb[1] = pi - ei;
}

// The real-to-complex step on the bit-reversed spectrum: in the segment of
// positions [2^h, 2^(h+1)) the partner of Z[k] (Z[n2 - k]) sits at the mirror
// position, and position p needs the twiddle W(p).
void real_split(double* a, size_t n2, const double* e, const double* top) {
    const double r0 = a[0], r1 = a[1];
    a[0] = r0 + r1;
    a[1] = r0 - r1;
    // Position 1 holds Z[n2/2], which is already X[n2/2].
    for (size_t base = 2; base < n2; base *= 2) {
        const size_t end = base + base / 2;
        const bool use_top = top != nullptr && base == n2 / 2;
        for (size_t p = base; p < end; ++p) {
            double tr, ti;
            if (use_top) {
                tr = top[2 * (p - base)];
                ti = top[2 * (p - base) + 1];
            } else {
                twiddle(e, p, &tr, &ti);
            }
            split_pair(a + 2 * p, a + 2 * (3 * base - 1 - p), tr, ti);
        }
    }
}

// Swaps complex element p with element reverse(p) over m bits. The index is cut
// into high, middle and low fields of t, m - 2t and t bits; reversal maps the tile
// of a middle value onto the tile of its reversed middle, transposed, and each row
// of a tile is a whole cache line.
void bit_reverse(double* a, int m) {
    auto swap_elems = [a](size_t p, size_t q) {
        std::swap(a[2 * p], a[2 * q]);
        std::swap(a[2 * p + 1], a[2 * q + 1]);
    };
    auto rev = [](size_t v, int bits) -> size_t {
        return bits == 0 ? 0 : reverse_bits32(static_cast<uint32_t>(v)) >> (32 - bits);
    };
    constexpr int t = 2;
    if (m < 2 * t + 1) {
        const size_t count = size_t{1} << m;
        for (size_t p = 0; p < count; ++p) {
            const size_t q = rev(p, m);
            if (p < q) swap_elems(p, q);
        }
        return;
    }
    const int mid_bits = m - 2 * t;
    const size_t tile = size_t{1} << t;
    const size_t mids = size_t{1} << mid_bits;
    for (size_t x = 0; x < mids; ++x) {
        const size_t xr = rev(x, mid_bits);
        if (xr < x) continue;
        for (size_t h = 0; h < tile; ++h) {
            for (size_t l = 0; l < tile; ++l) {
                const size_t p = (h << (mid_bits + t)) | (x << t) | l;
                const size_t q = (rev(l, t) << (mid_bits + t)) | (xr << t) | rev(h, t);
                if (x != xr || p < q) swap_elems(p, q);
            }
        }
    }
}

}  // namespace

void rdft(int n, int isgn, double* a, int* ip, double* w) {
    if (isgn != 1 || n < 4 || (n & (n - 1)) != 0 || a == nullptr || ip == nullptr || w == nullptr) return;
    const size_t len = static_cast<size_t>(n);
    if (n > 4 * ip[0] || n > 4 * ip[1]) {
        make_tables(len, w);
        ip[0] = n / 4;
        ip[1] = n / 4;
    }
    const size_t n2 = len / 2;
    const double* top = (n == 4 * ip[1]) ? w + ip[0] : nullptr;
    complex_fft(a, n2, w);
    real_split(a, n2, w, top);
    bit_reverse(a, std::countr_zero(n2));
}

}  // namespace app
