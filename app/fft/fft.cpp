// The n reals are transformed as n2 = n/2 complex points z[m] = a[2m] + i a[2m+1]:
// a complex FFT with natural-order input and bit-reversed output (decimation in
// time with each block's twiddle fixed across the block), a permutation into
// natural order, then the real-to-complex split, X[k] and X[n2 - k] from Z[k] and
// Z[n2 - k].
//
// The complex FFT's twiddles are W(p) = exp(i pi r(p)), where r(p) is the binary
// fraction whose bits are those of p read backwards (r(1) = 1/2, r(2) = 1/4,
// r(3) = 3/4, ...): block b of a radix-2 step multiplies by W(b). W(p) does not
// depend on the length, so one table serves every length, and W(2c + 1) = i W(2c)
// lets it hold even p only. The split's twiddles exp(2 pi i k / n) come from a
// natural-order table, read with a stride for lengths below the table's.
//
// Layout of w for a table length nt (ip[0] = ip[1] = nt / 4):
//   [0, nt/4)      E[b] = W(2b) for b < nt/8, as (cos, sin) pairs;
//   [nt/4, nt/2)   T[j] = exp(2 pi i j / nt) for j < nt/8, as (cos, sin) pairs.
//
// Two ways through: four-lane vector code built for AVX2 and FMA, taken for
// n >= 32 when the processor has them, and plain scalar code for the rest.
#include "fft/fft.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TAVO_FFT_SCALAR_ONLY)
#define TAVO_FFT_VECTOR 1
#endif

namespace app {
namespace {

using std::size_t;

inline uint32_t reverse_bits32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

inline size_t reverse_bits(size_t v, int bits) {
    return bits == 0 ? 0 : reverse_bits32(static_cast<uint32_t>(v)) >> (32 - bits);
}

// Calls f(p, q) for every pair p < q = reverse(p) over the given bits, and f(p, p)
// for every p that is its own reverse, without a test per p: writing p as (x, c, y)
// with halves x and y of h bits and c the middle bit when there is one,
// (x, c, rev y) pairs with (y, c, rev x).
template <class F>
[[gnu::always_inline]] inline void for_reversal_pairs(int bits, F&& f) {
    const int h = bits / 2;
    const size_t high = size_t{1} << (bits - h);
    for (size_t c = 0; c < size_t{1} + (bits & 1); ++c) {
        for (size_t y = 0; y < (size_t{1} << h); ++y) {
            const size_t low = (c << h) + reverse_bits(y, h);  // c and rev y
            for (size_t x = 0; x < y; ++x) f(x * high + low, y * high + (c << h) + reverse_bits(x, h));
            f(y * high + low, y * high + low);
        }
    }
}

// exp(i pi x) for a dyadic x in [0, 1). Every table computes its entries this way,
// so equal angles give bit-identical entries whatever length a table is built for;
// the angle is brought to [0, pi/4] first, where cos and sin are most accurate.
void unit_root(double x, double* c, double* s) {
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
    double* e = w;
    double* t = w + n / 4;
    for (size_t b = 0; b < n / 8; ++b) {
        const double x = static_cast<double>(reverse_bits32(static_cast<uint32_t>(2 * b))) * 0x1p-32;
        unit_root(x, &e[2 * b], &e[2 * b + 1]);
    }
    for (size_t j = 0; j < n / 8; ++j) {
        unit_root(static_cast<double>(2 * j) / static_cast<double>(n), &t[2 * j], &t[2 * j + 1]);
    }
}

// W(b) from the even table.
inline void twiddle(const double* e, size_t b, double* c, double* s) {
    const double ec = e[b & ~size_t{1}];
    const double es = e[(b & ~size_t{1}) + 1];
    if (b & 1) {
        *c = -es;
        *s = ec;
    } else {
        *c = ec;
        *s = es;
    }
}

// exp(i pi k / n2) for 0 <= k <= n2/2 from the natural table, whose entries lie
// stride apart for this length.
inline void split_twiddle(const double* t, size_t stride, size_t n2, size_t k, double* c, double* s) {
    if (4 * k < n2) {
        *c = t[2 * k * stride];
        *s = t[2 * k * stride + 1];
    } else if (4 * k == n2) {
        *c = std::numbers::sqrt2 / 2;
        *s = std::numbers::sqrt2 / 2;
    } else {
        // i times the conjugate of the mirror angle's.
        const size_t j = n2 / 2 - k;
        *c = t[2 * j * stride + 1];
        *s = t[2 * j * stride];
    }
}

// X[k] and X[n2 - k] from A = Z[k] and B = Z[n2 - k], in place; t = exp(i pi k / n2).
inline void split_pair(double& ar, double& ai, double& br, double& bi, double tr, double ti) {
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    const double dr = 0.5 * (ar - br), di = 0.5 * (ai + bi);
    const double pr = tr * di + ti * dr, pi = ti * di - tr * dr;
    ar = er + pr;
    ai = ei + pi;
    br = er - pr;
    bi = pi - ei;
}

// Z[0] gives R[0] and R[n/2]; Z[n2/2] is already X[n2/2].
inline void split_ends(double* a) {
    const double r0 = a[0], i0 = a[1];
    a[0] = r0 + i0;
    a[1] = r0 - i0;
}

// The scalar way: radix-2 steps on interleaved points, the bit-reversal
// permutation, the split.
void scalar_transform(double* a, size_t n2, const double* e, const double* t, size_t stride) {
    for (size_t half = n2 / 2, blocks = 1; half >= 1; half /= 2, blocks *= 2) {
        for (size_t b = 0; b < blocks; ++b) {
            double wr = 1.0, wi = 0.0;
            if (b != 0) twiddle(e, b, &wr, &wi);
            double* x = a + 4 * b * half;
            double* y = x + 2 * half;
            for (size_t j = 0; j < 2 * half; j += 2) {
                const double ur = wr * y[j] - wi * y[j + 1], ui = wr * y[j + 1] + wi * y[j];
                const double xr = x[j], xi = x[j + 1];
                x[j] = xr + ur;
                x[j + 1] = xi + ui;
                y[j] = xr - ur;
                y[j + 1] = xi - ui;
            }
        }
    }
    for_reversal_pairs(std::countr_zero(n2), [a](size_t p, size_t q) {
        std::swap(a[2 * p], a[2 * q]);
        std::swap(a[2 * p + 1], a[2 * q + 1]);
    });
    split_ends(a);
    for (size_t k = 1; k < n2 / 2; ++k) {
        double tr, ti;
        split_twiddle(t, stride, n2, k, &tr, &ti);
        split_pair(a[2 * k], a[2 * k + 1], a[2 * (n2 - k)], a[2 * (n2 - k) + 1], tr, ti);
    }
}

#ifdef TAVO_FFT_VECTOR
#pragma GCC push_options
#pragma GCC target("avx2,fma")

// ---- the vector way ----------------------------------------------------------------
//
// The first radix-4 step splits the transform into four independent ones, one per
// quarter of the logical (bit-reversed output) order, and writes its results as
// groups of 4 lanes (4 real parts, then 4 imaginary parts), lane s holding quarter
// s: logical point s q + 4j + u (q = n2/4) is lane s of group u (q/4) + j. Every
// later step does the same butterfly in the four lanes at once, with twiddles that
// differ by lane.

typedef double lanes __attribute__((vector_size(32)));

inline lanes load(const double* p) {
    lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, lanes v) { __builtin_memcpy(p, &v, sizeof v); }
inline lanes splat(double x) { return lanes{x, x, x, x}; }

struct cplx {
    lanes re, im;
};
inline cplx operator+(cplx a, cplx b) { return {a.re + b.re, a.im + b.im}; }
inline cplx operator-(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }
inline cplx operator*(cplx a, cplx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline cplx times_i(cplx a) { return {-a.im, a.re}; }
inline cplx splat(double re, double im) { return {splat(re), splat(im)}; }
inline cplx load_group(const double* p) { return {load(p), load(p + 4)}; }
inline void store_group(double* p, cplx v) {
    store(p, v.re);
    store(p + 4, v.im);
}

// The real and the imaginary parts of 4 interleaved points, in the order 0, 2, 1, 3
// that the 128-bit halves of a vector give without crossing between halves.
inline cplx from_pairs(const double* p) {
    const lanes lo = load(p), hi = load(p + 4);
    return {__builtin_shufflevector(lo, hi, 0, 4, 2, 6), __builtin_shufflevector(lo, hi, 1, 5, 3, 7)};
}
inline void to_pairs(double* p, cplx v) {
    store(p, __builtin_shufflevector(v.re, v.im, 0, 4, 2, 6));
    store(p + 4, __builtin_shufflevector(v.re, v.im, 1, 5, 3, 7));
}
// The same for 4 points taken in the order 3, 1, 2, 0 (the vector halves swapped).
inline lanes swap_halves(lanes v) { return __builtin_shufflevector(v, v, 2, 3, 0, 1); }
inline cplx from_pairs_reversed(const double* p) {
    const lanes lo = swap_halves(load(p + 4)), hi = swap_halves(load(p));
    return {__builtin_shufflevector(lo, hi, 0, 4, 2, 6), __builtin_shufflevector(lo, hi, 1, 5, 3, 7)};
}
inline void to_pairs_reversed(double* p, cplx v) {
    store(p + 4, swap_halves(__builtin_shufflevector(v.re, v.im, 0, 4, 2, 6)));
    store(p, swap_halves(__builtin_shufflevector(v.re, v.im, 1, 5, 3, 7)));
}

struct lane_roots {
    cplx c1, c2;
};
struct lane_twiddles {
    cplx w1, w2, w3;
};

// In a step with per_lane blocks in each lane, block blk is block
// s per_lane + blk of the transform in lane s. Its twiddles W(2b) and W(b) are the
// products of a part common to the lanes (W(2 blk), W(blk)) and a part per lane
// (W(2 s per_lane), W(s per_lane)), as the bits of the two lie apart.
inline lane_roots roots_of_step(const double* e, size_t per_lane) {
    double c1r[4], c1i[4], c2r[4], c2i[4];
    for (size_t s = 0; s < 4; ++s) {
        c1r[s] = e[2 * s * per_lane];
        c1i[s] = e[2 * s * per_lane + 1];
        twiddle(e, s * per_lane, &c2r[s], &c2i[s]);
    }
    return {{load(c1r), load(c1i)}, {load(c2r), load(c2i)}};
}

inline lane_twiddles twiddles_of_block(const double* e, const lane_roots& r, size_t blk) {
    double b2r, b2i;
    twiddle(e, blk, &b2r, &b2i);
    const cplx w1 = splat(e[2 * blk], e[2 * blk + 1]) * r.c1;
    const cplx w2 = splat(b2r, b2i) * r.c2;
    return {w1, w2, w1 * w2};
}

// One radix-4 butterfly in each lane of the groups at x0..x3.
inline void butterfly4(double* x0, double* x1, double* x2, double* x3, const lane_twiddles& w) {
    const cplx a0 = load_group(x0);
    const cplx u1 = load_group(x1) * w.w1, u2 = load_group(x2) * w.w2, u3 = load_group(x3) * w.w3;
    const cplx s02 = a0 + u2, d02 = a0 - u2, s13 = u1 + u3, d13 = times_i(u1 - u3);
    store_group(x0, s02 + s13);
    store_group(x1, s02 - s13);
    store_group(x2, d02 + d13);
    store_group(x3, d02 - d13);
}

// The first step, across the quarters of the interleaved input; the four results
// of a point go to the four lanes of one group (a 4 x 4 transpose per part). Lane
// p of the loaded vectors holds point order[p].
inline void first_step(double* a, size_t n2) {
    constexpr size_t order[4] = {0, 2, 1, 3};
    const size_t q = n2 / 4;
    for (size_t j = 0; j < q; j += 4) {
        double* c[4] = {a + 2 * j, a + 2 * (j + q), a + 2 * (j + 2 * q), a + 2 * (j + 3 * q)};
        const cplx x0 = from_pairs(c[0]), x1 = from_pairs(c[1]), x2 = from_pairs(c[2]), x3 = from_pairs(c[3]);
        const cplx s02 = x0 + x2, d02 = x0 - x2, s13 = x1 + x3, d13 = times_i(x1 - x3);
        const cplx z[4] = {s02 + s13, s02 - s13, d02 + d13, d02 - d13};
        lanes out[2][4];
        for (size_t part = 0; part < 2; ++part) {
            const lanes z0 = part ? z[0].im : z[0].re, z1 = part ? z[1].im : z[1].re;
            const lanes z2 = part ? z[2].im : z[2].re, z3 = part ? z[3].im : z[3].re;
            const lanes t0 = __builtin_shufflevector(z0, z1, 0, 4, 2, 6);
            const lanes t1 = __builtin_shufflevector(z0, z1, 1, 5, 3, 7);
            const lanes t2 = __builtin_shufflevector(z2, z3, 0, 4, 2, 6);
            const lanes t3 = __builtin_shufflevector(z2, z3, 1, 5, 3, 7);
            out[part][0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
            out[part][1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
            out[part][2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
            out[part][3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        }
        for (size_t p = 0; p < 4; ++p) store_group(c[order[p]], {out[0][p], out[1][p]});
    }
}

// Logical points per lane of a block that is finished in one go, all its steps
// running while its 16 KiB sit in L1.
constexpr size_t LEAF = 256;

inline double* group(double* a, size_t slab, size_t u, size_t j) { return a + 8 * (u * slab + j); }

// Radix-4 step on logical block blk of len >= 16 points, in every lane.
inline void lane_step(double* a, size_t slab, size_t len, size_t blk, const lane_roots& r, const double* e) {
    const lane_twiddles w = twiddles_of_block(e, r, blk);
    const size_t span = 8 * (len / 16);  // a quarter of the block, in doubles
    for (size_t u = 0; u < 4; ++u) {
        double* d = group(a, slab, u, blk * len / 4);
        for (size_t g = 0; g < span; g += 8) butterfly4(d + g, d + g + span, d + g + 2 * span, d + g + 3 * span, w);
    }
}

// The last steps of the group columns j0..j1, where a block spans fewer than 16
// points of its lane: blocks of 4 when q is a power of 4, else blocks of 8
// (radix 4) and then blocks of 2 (radix 2).
inline void last_steps(double* a, size_t slab, size_t q, size_t j0, size_t j1, const double* e) {
    if (std::countr_zero(q) % 2 == 0) {
        const lane_roots r = roots_of_step(e, q / 4);
        for (size_t j = j0; j < j1; ++j) {
            butterfly4(group(a, slab, 0, j), group(a, slab, 1, j), group(a, slab, 2, j), group(a, slab, 3, j),
                       twiddles_of_block(e, r, j));
        }
        return;
    }
    const lane_roots r8 = roots_of_step(e, q / 8);
    for (size_t j = j0; j < j1; j += 2) {
        const lane_twiddles w = twiddles_of_block(e, r8, j / 2);
        for (size_t u = 0; u < 2; ++u) {
            butterfly4(group(a, slab, u, j), group(a, slab, u + 2, j), group(a, slab, u, j + 1),
                       group(a, slab, u + 2, j + 1), w);
        }
    }
    const lane_roots r2 = roots_of_step(e, q / 2);
    for (size_t j = j0; j < j1; ++j) {
        for (size_t u = 0; u < 4; u += 2) {
            double br, bi;
            twiddle(e, 2 * j + u / 2, &br, &bi);
            const cplx w = splat(br, bi) * r2.c2;
            double* p0 = group(a, slab, u, j);
            double* p1 = group(a, slab, u + 1, j);
            const cplx x0 = load_group(p0), x1 = load_group(p1) * w;
            store_group(p0, x0 + x1);
            store_group(p1, x0 - x1);
        }
    }
}

// Every step after the first. Blocks larger than a leaf take one pass over the
// whole array per step; below that each leaf is finished before the next.
inline void lane_steps(double* a, size_t n2, const double* e) {
    const size_t q = n2 / 4;
    const size_t slab = q / 4;
    size_t len = q;
    size_t blocks = 1;
    for (; len > LEAF; len /= 4, blocks *= 4) {
        const lane_roots r = roots_of_step(e, blocks);
        for (size_t b = 0; b < blocks; ++b) lane_step(a, slab, len, b, r, e);
    }
    for (size_t leaf = 0; leaf < blocks; ++leaf) {
        for (size_t l = len, count = 1; l >= 16; l /= 4, count *= 4) {
            const lane_roots r = roots_of_step(e, q / l);
            for (size_t b = leaf * count; b < (leaf + 1) * count; ++b) lane_step(a, slab, l, b, r, e);
        }
        last_steps(a, slab, q, leaf * len / 4, (leaf + 1) * len / 4, e);
    }
}

// Lanes back to interleaved natural order: logical point s q + 4j + u holds Z[k]
// with k = rev(u) q + 4 rev(j) + rev(s), so group (u, j) and group (rev u, rev j)
// trade places, each putting its lanes in order on the way.
inline void trade_groups(double* p, double* q) {
    const cplx x = load_group(p), y = load_group(q);
    to_pairs(q, x);
    to_pairs(p, y);
}
inline void unscramble(double* a, size_t n2) {
    const size_t slab = n2 / 16;
    const int bits = std::countr_zero(slab);
    for (size_t j = 0; j < slab; ++j) trade_groups(group(a, slab, 1, j), group(a, slab, 2, reverse_bits(j, bits)));
    for (size_t u = 0; u < 4; u += 3) {
        for_reversal_pairs(bits, [=](size_t j, size_t jr) { trade_groups(group(a, slab, u, j), group(a, slab, u, jr)); });
    }
}

// The split in natural order, four k against the four n2 - k below n2 - k0 at a
// time, with exp(i pi (k0 + l) / n2) = exp(i pi k0 / n2) exp(i pi l / n2). Lane p
// holds point k0 + (0, 2, 1, 3)[p], and its partner n2 - k0 - (0, 2, 1, 3)[p].
inline void split(double* a, size_t n2, const double* t, size_t stride) {
    split_ends(a);
    double cr[4], ci[4];
    for (size_t l = 0; l < 4; ++l) split_twiddle(t, stride, n2, l, &cr[l], &ci[l]);
    for (size_t k = 1; k < 4; ++k) {
        split_pair(a[2 * k], a[2 * k + 1], a[2 * (n2 - k)], a[2 * (n2 - k) + 1], cr[k], ci[k]);
    }
    const cplx c{lanes{cr[0], cr[2], cr[1], cr[3]}, lanes{ci[0], ci[2], ci[1], ci[3]}};
    const lanes half = splat(0.5);
    for (size_t k0 = 4; k0 < n2 / 2; k0 += 4) {
        double br, bi;
        split_twiddle(t, stride, n2, k0, &br, &bi);
        const cplx w = splat(br, bi) * c;
        double* lo = a + 2 * k0;
        double* hi = a + 2 * (n2 - k0 - 3);
        const cplx x = from_pairs(lo), y = from_pairs_reversed(hi);
        const lanes er = half * (x.re + y.re), ei = half * (x.im - y.im);
        const lanes dr = half * (x.re - y.re), di = half * (x.im + y.im);
        const lanes pr = w.re * di + w.im * dr, pi = w.im * di - w.re * dr;
        to_pairs(lo, {er + pr, ei + pi});
        to_pairs_reversed(hi, {er - pr, pi - ei});
    }
}

// n2 >= 16.
void vector_transform(double* a, size_t n2, const double* e, const double* t, size_t stride) {
    first_step(a, n2);
    lane_steps(a, n2, e);
    unscramble(a, n2);
    split(a, n2, t, stride);
}

#pragma GCC pop_options

bool vector_unit_present() {
    __builtin_cpu_init();  // in case the first call comes from a static constructor
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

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
    const double* e = w;
    const double* t = w + ip[0];
    const size_t stride = static_cast<size_t>(4 * ip[1]) / len;
#ifdef TAVO_FFT_VECTOR
    if (n2 >= 16 && vector_unit_present()) {
        vector_transform(a, n2, e, t, stride);
        return;
    }
#endif
    scalar_transform(a, n2, e, t, stride);
}

}  // namespace app
