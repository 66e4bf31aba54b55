// Points and lengths of the stand-in host's entity kinds, from the bytes of
// their records (layout in geometry.h).
#include "standin/core/geometry.h"

#include <cfloat>

namespace standin {
namespace {

// Evaluates entities straight from their record bytes: which kind a record is, whether it is
// closed, the point at a parameter and the length. GeometryFault is the gate, because it knows the
// record's size, while PointAt and LengthOf take no size and read reals and nodes unchecked. A
// record must therefore pass it before either is called. Lines, arcs, circles and paths are
// computed directly; the lengths of ellipses and beziers go through Integrate, which takes its
// nodes and weights from the table that GL10 builds once.
constexpr double Pi = 3.14159265358979323846;
constexpr double DegToRad = Pi / 180.0;

// The index counts 32-bit reals after the header, so node n is reals 2n and 2n + 1: node 3 starts
// at byte 42 + 24 = 66.
double F(const std::uint8_t *rec, std::size_t index) { return ReadF32(rec, HeaderSize + 4 * index); }
Vec2 Node(const std::uint8_t *rec, std::size_t index) { return {F(rec, 2 * index), F(rec, 2 * index + 1)}; }
std::size_t Count(const std::uint8_t *rec) { return ReadU16(rec, OffCount); }

Vec2 Lerp(Vec2 a, Vec2 b, double f) { return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)}; }
double Distance(Vec2 a, Vec2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// bytes that each kind with a fixed geometry needs
std::size_t FixedSize(Kind kind)
{
    switch (kind) {
    case Kind::Line: return HeaderSize + 4 * 4;
    case Kind::Arc: return HeaderSize + 5 * 4;
    case Kind::Circle: return HeaderSize + 3 * 4;
    case Kind::Ellipse: return HeaderSize + 7 * 4;
    case Kind::Point: return HeaderSize + 2 * 4;
    case Kind::Text: return HeaderSize + 2 * 4 + 1;
    default: return HeaderSize;
    }
}

// A path or bezier is cut into `pieces` equal spans of t; the span that t
// falls in, and the fraction of it.
void Span(double t, std::size_t pieces, std::size_t &index, double &fraction)
{
    const double u = t * static_cast<double>(pieces);
    double whole = std::floor(u);
    // At t = 1 the floor gives one span too many, so it is held to the last span with fraction 1:
    // with 3 pieces, t = 0.5 gives span 1 and fraction 0.5, t = 1 gives span 2 and fraction 1.
    // There must be at least one piece, since pieces - 1 is unsigned.
    if (whole > static_cast<double>(pieces - 1))
        whole = static_cast<double>(pieces - 1);
    index = static_cast<std::size_t>(whole);
    fraction = u - whole;
}

// ellipse: centre, major half-axis M, minor half-axis ratio * M turned a
// quarter counter-clockwise; the point at parameter p is C + M cos p + m sin p
struct Ellipse {
    Vec2 c, major, minor;
    double start, end;
};
Ellipse ReadEllipse(const std::uint8_t *rec)
{
    const Vec2 major{F(rec, 2), F(rec, 3)};
    const double ratio = F(rec, 4);
    // A quarter turn takes (x, y) to (-y, x): major (4, 0) with ratio 0.5 gives minor (0, 2).
    return {{F(rec, 0), F(rec, 1)}, major, {-ratio * major.y, ratio * major.x}, F(rec, 5), F(rec, 6)};
}

struct Cubic {
    Vec2 p0, p1, p2, p3;
};
Cubic Piece(const std::uint8_t *rec, std::size_t index)
{
    // Neighbouring pieces share an end point: piece 0 uses nodes 0 to 3, piece 1 nodes 3 to 6.
    return {Node(rec, 3 * index), Node(rec, 3 * index + 1), Node(rec, 3 * index + 2), Node(rec, 3 * index + 3)};
}
Vec2 CubicAt(const Cubic &c, double u)
{
    const double v = 1 - u;
    const double b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
    return {b0 * c.p0.x + b1 * c.p1.x + b2 * c.p2.x + b3 * c.p3.x, b0 * c.p0.y + b1 * c.p1.y + b2 * c.p2.y + b3 * c.p3.y};
}
double CubicSpeed(const Cubic &c, double u)
{
    // The size of the curve's derivative by u; its integral over [0, 1] is the length of the
    // piece.
    const double v = 1 - u;
    const double a = 3 * v * v, b = 6 * u * v, d = 3 * u * u;
    const double dx = a * (c.p1.x - c.p0.x) + b * (c.p2.x - c.p1.x) + d * (c.p3.x - c.p2.x);
    const double dy = a * (c.p1.y - c.p0.y) + b * (c.p2.y - c.p1.y) + d * (c.p3.y - c.p2.y);
    return std::hypot(dx, dy);
}

// Nodes and weights of the 10-point Gauss-Legendre rule on [-1, 1], from
// Newton's iteration on the Legendre polynomial P10.
detail::GaussLegendre10 MakeGL10()
{
    detail::GaussLegendre10 g{};
    constexpr int n = 10;
    for (int i = 0; i < n; ++i) {
        // A starting guess near the i-th root, so that each i converges to a different root, from
        // the largest down.
        double x = std::cos(Pi * (i + 0.75) / (n + 0.5));
        double dp = 0;
        for (int iter = 0; iter < 100; ++iter) {
            double p0 = 1, p1 = x;
            // The three-term recurrence leaves P10(x) in p1 and P9(x) in p0; the derivative below
            // needs both.
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / dp;
            x -= dx;
            // Rounding may keep the step above this limit, so the loop is also capped at 100
            // rounds.
            if (std::abs(dx) < 1e-16)
                break;
        }
        g.node[i] = x;
        g.weight[i] = 2 / ((1 - x * x) * dp * dp);
    }
    return g;
}

}  // namespace

const detail::GaussLegendre10 &detail::GL10()
{
    static const GaussLegendre10 rule = MakeGL10();
    return rule;
}

const char *KindName(Kind kind)
{
    switch (kind) {
    case Kind::Line: return "line";
    case Kind::Arc: return "arc";
    case Kind::Path: return "path";
    case Kind::Circle: return "circle";
    case Kind::Ellipse: return "ellipse";
    case Kind::Bezier: return "bezier";
    case Kind::Point: return "point";
    case Kind::Text: return "text";
    default: return "unknown";
    }
}

Kind KindOf(const std::uint8_t *rec, std::size_t size)
{
    // The type byte can be read only from a record of at least 5 bytes.
    if (size <= OffEntType)
        return Kind::Unknown;
    const std::uint8_t type = rec[OffEntType];
    return type >= 1 && type <= 8 ? static_cast<Kind>(type) : Kind::Unknown;
}

bool IsEvaluable(Kind kind)
{
    switch (kind) {
    case Kind::Line:
    case Kind::Arc:
    case Kind::Path:
    case Kind::Circle:
    case Kind::Ellipse:
    case Kind::Bezier: return true;
    default: return false;
    }
}

const char *GeometryFault(const std::uint8_t *rec, std::size_t size)
{
    const Kind kind = KindOf(rec, size);
    if (!IsEvaluable(kind))
        return "the entity has no length and no points along it";
    // Must come before the cases below, which read the count from header bytes 38 and 39.
    if (size < HeaderSize)
        return "the record is shorter than its header";
    if (kind == Kind::Path) {
        if (Count(rec) == 0)
            return "the path has no nodes";
        if (HeaderSize + 8 * Count(rec) > size)
            return "NodeCount runs past the end of the record";
        return nullptr;
    }
    if (kind == Kind::Bezier) {
        const std::size_t n = Count(rec);
        // Testing n < 4 first rejects 0, where n - 1 would wrap, and 1, which passes the remainder
        // test but has no piece.
        if (n < 4 || (n - 1) % 3 != 0)
            return "a bezier needs 3k + 1 control points";
        if (HeaderSize + 8 * n > size)
            return "the control points run past the end of the record";
        return nullptr;
    }
    return FixedSize(kind) > size ? "the record is too short for its geometry" : nullptr;
}

bool IsClosed(const std::uint8_t *rec, std::size_t size)
{
    // _EClass calls this without GeometryFault, so each case checks the size for the bytes it
    // reads.
    switch (KindOf(rec, size)) {
    case Kind::Circle: return size >= FixedSize(Kind::Circle);
    case Kind::Path:
    case Kind::Bezier: return size > OffFlags && (rec[OffFlags] & FlagClosed) != 0;
    case Kind::Ellipse: {
        if (size < FixedSize(Kind::Ellipse))
            return false;
        // a full turn, to the precision of the reals the record holds
        const Ellipse e = ReadEllipse(rec);
        const double scale = std::max({1.0, std::abs(e.start), std::abs(e.end)});
        // The tolerance grows with the angles, as a float's rounding does: about 6e-6 for 0 to 2
        // pi, about 1e-4 for angles near 100. The inner abs accepts a clockwise turn too.
        return std::abs(std::abs(e.end - e.start) - 2 * Pi) <= 8 * FLT_EPSILON * scale;
    }
    default: return false;
    }
}

Vec2 PointAt(const std::uint8_t *rec, double t)
{
    // A NaN passes through the clamp, so the caller must stop it first, as _ECalPt2 does.
    t = std::clamp(t, 0.0, 1.0);
    switch (static_cast<Kind>(rec[OffEntType])) {
    case Kind::Line: return Lerp(Node(rec, 0), Node(rec, 1), t);
    case Kind::Arc: {
        // With start 90 and sweep -180, t = 0.5 gives angle 0, the point (cx + r, cy).
        const double a = (F(rec, 3) + t * F(rec, 4)) * DegToRad;
        const double r = F(rec, 2);
        return {F(rec, 0) + r * std::cos(a), F(rec, 1) + r * std::sin(a)};
    }
    case Kind::Circle: {
        const double a = 2 * Pi * t;
        const double r = F(rec, 2);
        return {F(rec, 0) + r * std::cos(a), F(rec, 1) + r * std::sin(a)};
    }
    case Kind::Ellipse: {
        const Ellipse e = ReadEllipse(rec);
        const double p = e.start + t * (e.end - e.start);
        const double c = std::cos(p), s = std::sin(p);
        return {e.c.x + e.major.x * c + e.minor.x * s, e.c.y + e.major.y * c + e.minor.y * s};
    }
    case Kind::Bezier: {
        std::size_t i;
        double f;
        Span(t, (Count(rec) - 1) / 3, i, f);
        return CubicAt(Piece(rec, i), f);
    }
    case Kind::Path: {
        const std::size_t n = Count(rec);
        const bool closed = (rec[OffFlags] & FlagClosed) != 0;
        // A closed path has one more segment, from the last node to the first: with 4 nodes, t =
        // 0.875 falls halfway between node 3 and node 0. Segments get equal shares of t whatever
        // their lengths.
        const std::size_t segments = closed ? n : n - 1;
        // An open path of one node has no segment for Span to divide.
        if (segments == 0)
            return Node(rec, 0);
        std::size_t i;
        double f;
        Span(t, segments, i, f);
        return Lerp(Node(rec, i), Node(rec, (i + 1) % n), f);
    }
    default: return {};
    }
}

double LengthOf(const std::uint8_t *rec)
{
    switch (static_cast<Kind>(rec[OffEntType])) {
    case Kind::Line: return Distance(Node(rec, 0), Node(rec, 1));
    case Kind::Arc: return std::abs(F(rec, 2)) * std::abs(F(rec, 4)) * DegToRad;
    case Kind::Circle: return 2 * Pi * std::abs(F(rec, 2));
    case Kind::Ellipse: {
        const Ellipse e = ReadEllipse(rec);
        const auto speed = [&e](double p) {
            const double c = std::cos(p), s = std::sin(p);
            return std::hypot(-e.major.x * s + e.minor.x * c, -e.major.y * s + e.minor.y * c);
        };
        // The integral is negative when end is below start.
        return std::abs(Integrate(speed, e.start, e.end));
    }
    case Kind::Bezier: {
        double sum = 0;
        const std::size_t pieces = (Count(rec) - 1) / 3;
        for (std::size_t i = 0; i < pieces; ++i) {
            // Each piece is integrated by itself, so that a corner where two pieces join lies at
            // the end of an interval, not inside one.
            const Cubic c = Piece(rec, i);
            sum += Integrate([&c](double u) { return CubicSpeed(c, u); }, 0.0, 1.0);
        }
        return sum;
    }
    case Kind::Path: {
        const std::size_t n = Count(rec);
        double sum = 0;
        for (std::size_t i = 0; i + 1 < n; ++i)
            sum += Distance(Node(rec, i), Node(rec, i + 1));
        // Two closed nodes count their distance twice, there and back; a single node adds nothing.
        if (n > 1 && (rec[OffFlags] & FlagClosed))
            sum += Distance(Node(rec, n - 1), Node(rec, 0));
        return sum;
    }
    default: return 0;
    }
}

}  // namespace standin
