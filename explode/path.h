// The path entity that EXPL builds: a 42-byte header followed by its nodes.
// The record lives in the host's drawing list at whatever address the host
// gives it; all fields are packed, so every access is safe at any alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One node: a point as two 32-bit reals, x then y.
struct NodePt {
    float x;  // 0
    float y;  // 4
};

struct PathEntity {
    std::uint32_t EntSize;     // 0  size of the whole record in bytes
    std::uint8_t EntType;      // 4  entity type; 3 for a path
    std::uint8_t Header[23];   // 5  kept as the clone copied it
    std::uint8_t Host28;       // 28 written 0
    std::uint8_t Host29;       // 29 written 0
    std::uint32_t Host30;      // 30 written 0 (0.0 as a real)
    float SegTotal;            // 34 segments, the closing one included
    std::uint16_t NodeCount;   // 38 nodes that follow the header
    std::uint8_t PathFlags;    // 40 0x80: closed
    std::uint8_t Host41;       // 41 kept as the clone copied it
};
#pragma pack(pop)
static_assert(alignof(NodePt) == 1);
static_assert(sizeof(NodePt) == 8);
static_assert(offsetof(NodePt, x) == 0);
static_assert(offsetof(NodePt, y) == 4);
static_assert(alignof(PathEntity) == 1);
static_assert(sizeof(PathEntity) == 42);
static_assert(offsetof(PathEntity, EntSize) == 0);
static_assert(offsetof(PathEntity, EntType) == 4);
static_assert(offsetof(PathEntity, Header) == 5);
static_assert(offsetof(PathEntity, Host28) == 28);
static_assert(offsetof(PathEntity, Host29) == 29);
static_assert(offsetof(PathEntity, Host30) == 30);
static_assert(offsetof(PathEntity, SegTotal) == 34);
static_assert(offsetof(PathEntity, NodeCount) == 38);
static_assert(offsetof(PathEntity, PathFlags) == 40);
static_assert(offsetof(PathEntity, Host41) == 41);

constexpr std::uint8_t PathType = 3;
constexpr std::uint8_t PathClosed = 0x80;
// Class bits the host reports: 0x10 from _EClassH (has a length and points
// along it), 0x80 from _EClass (closed).
constexpr int ClassEvaluable = 0x10;
constexpr int ClassClosed = 0x80;
// The host takes no entity record larger than this.
constexpr std::int32_t MaxRecordSize = 60000;

// the nodes start right after the 42-byte header
inline NodePt *PathNodes(PathEntity *path)
{
    return reinterpret_cast<NodePt *>(reinterpret_cast<std::uint8_t *>(path) + sizeof(PathEntity));
}

// bytes a path needs for this many nodes
constexpr std::int32_t PathSize(std::int32_t nodes)
{
    return static_cast<std::int32_t>(sizeof(PathEntity)) + nodes * static_cast<std::int32_t>(sizeof(NodePt));
}
