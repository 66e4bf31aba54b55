// The stand-in host's entity records and their geometry: where each kind
// keeps its values, the point at a parameter and the length of each kind.
//
// Every record starts with the 42-byte header of the path entity: EntSize
// at 0, EntType at 4, then header bytes of the entity's own (5 to 41). The
// geometry of every kind but the path follows at byte 42 as 32-bit reals;
// a path record is exactly a PathEntity with its nodes. All arithmetic is
// done in double precision, on the reals widened from the record.
//
// Kind      EntType  geometry from byte 42                          closed
// line      1        x1 y1 x2 y2                                    never
// arc       2        cx cy r start sweep (degrees, ccw, signed)     never
// path      3        NodeCount nodes (PathEntity)                   PathFlags 0x80
// circle    4        cx cy r (starts at angle 0, ccw)               always
// ellipse   5        cx cy mx my ratio start end (radians)          end - start = 2 pi
// bezier    6        NodeCount control points, 3k + 1 of them       byte 40 bit 0x80
// point     7        x y                                            -
// text      8        x y, then the text and its NUL                 -
//
// A bezier keeps its control point count and flags where a path keeps its
// NodeCount (38) and PathFlags (40). The point and the text have no length:
// they cannot be evaluated.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace standin {

enum class Kind : std::uint8_t {
    Unknown = 0,
    Line = 1,
    Arc = 2,
    Path = 3,
    Circle = 4,
    Ellipse = 5,
    Bezier = 6,
    Point = 7,
    Text = 8,
};

const char *KindName(Kind kind);

// Offsets within a record.
constexpr std::size_t OffEntSize = 0;
constexpr std::size_t OffEntType = 4;
constexpr std::size_t OffTag = 5;        // 32-bit tag chosen by the drawing's maker
constexpr std::size_t OffLayer = 9;      // 16-bit layer number
constexpr std::size_t OffColour = 11;    // colour index
constexpr std::size_t OffStyle = 12;     // 12..27: style bytes derived from the tag
constexpr std::size_t OffHost28 = 28;    // 28..33: host bytes a path has cleared
constexpr std::size_t OffCount = 38;     // 16-bit node / control point count
constexpr std::size_t OffFlags = 40;     // 0x80: closed
constexpr std::size_t OffPen = 41;       // pen number
constexpr std::size_t HeaderSize = 42;
constexpr std::uint8_t FlagClosed = 0x80;

struct Vec2 {
    double x = 0;
    double y = 0;
};

// little-endian field access at any alignment
inline float ReadF32(const std::uint8_t *rec, std::size_t off)
{
    float v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}
inline void WriteF32(std::uint8_t *rec, std::size_t off, float v) { std::memcpy(rec + off, &v, sizeof v); }
inline std::uint16_t ReadU16(const std::uint8_t *rec, std::size_t off)
{
    std::uint16_t v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}
inline void WriteU16(std::uint8_t *rec, std::size_t off, std::uint16_t v) { std::memcpy(rec + off, &v, sizeof v); }
inline std::uint32_t ReadU32(const std::uint8_t *rec, std::size_t off)
{
    std::uint32_t v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}
inline void WriteU32(std::uint8_t *rec, std::size_t off, std::uint32_t v) { std::memcpy(rec + off, &v, sizeof v); }

// the kind that the record's EntType names (Unknown for any other type)
Kind KindOf(const std::uint8_t *rec, std::size_t size);
// the kinds that have a length and points along it
bool IsEvaluable(Kind kind);
// null when the record of `size` bytes holds all the geometry its kind
// needs (and the kind can be evaluated), else why not
const char *GeometryFault(const std::uint8_t *rec, std::size_t size);
// whether the entity ends where it starts (the closed kinds above)
bool IsClosed(const std::uint8_t *rec, std::size_t size);
// the point at t, t clamped to [0, 1]; the record must pass GeometryFault
Vec2 PointAt(const std::uint8_t *rec, double t);
// the true length: in closed form for line, arc, circle and path,
// numerically (adaptive Gauss-Legendre) for ellipse and bezier; the record
// must pass GeometryFault
double LengthOf(const std::uint8_t *rec);

// The integral of f over [a, b] to about `relTol` of its value, by
// adaptive 10-point Gauss-Legendre quadrature.
template <class F>
double Integrate(const F &f, double a, double b, double relTol = 1e-13);

// -- implementation of Integrate ------------------------------------------

namespace detail {
struct GaussLegendre10 {
    double node[10];
    double weight[10];
};
const GaussLegendre10 &GL10();

template <class F>
double GaussRule(const F &f, double a, double b)
{
    const GaussLegendre10 &g = GL10();
    const double half = 0.5 * (b - a);
    const double mid = 0.5 * (a + b);
    double sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += g.weight[i] * f(mid + half * g.node[i]);
    return sum * half;
}

// Splits [a, b] while the two halves disagree with the whole by more than
// absTol. The tolerance is not halved per level: it stays far above the
// rounding noise of the rule, so the splitting always ends, and only the
// few intervals around a kink ever go deep. `splits` bounds the work for
// any input (an ellipse of many turns, huge or degenerate coordinates):
// once it is used up, every interval takes the value it has.
template <class F>
double Adapt(const F &f, double a, double b, double whole, double absTol, int depth, int &splits)
{
    const double m = 0.5 * (a + b);
    const double left = GaussRule(f, a, m);
    const double right = GaussRule(f, m, b);
    const double both = left + right;
    if (depth == 0 || splits <= 0 || !(std::abs(both - whole) > absTol))
        return both;
    --splits;
    return Adapt(f, a, m, left, absTol, depth - 1, splits) + Adapt(f, m, b, right, absTol, depth - 1, splits);
}
}  // namespace detail

}  // namespace standin

template <class F>
double standin::Integrate(const F &f, double a, double b, double relTol)
{
    if (a == b)
        return 0;
    const double whole = detail::GaussRule(f, a, b);
    // an absolute floor keeps an integral of (nearly) zero from splitting forever
    const double absTol = std::max(std::abs(whole) * relTol, 1e-300);
    int splits = 100000;
    return detail::Adapt(f, a, b, whole, absTol, 50, splits);
}
