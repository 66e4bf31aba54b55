// The EXPL command: the selection request, the two routines the host calls
// back, and the conversion of one entity into a path of straight segments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "explode/path.h"
#include "frame/frame.h"
#include "host/host.h"

// Called by the host when the selection asked for is over: (outcome, -, -).
using SelDoneRoutine = int(XPCALL *)(int, int, int);

#pragma pack(push, 1)
// The selection request handed to _ReqData. Only BlkSize and SelDoneFn mean
// anything to the add-on; the other fields are the host's.
struct ReqDataBlk {
    std::uint32_t BlkSize;       // 0  length of the record: 49
    std::uint32_t Host4;         // 4  3
    std::uint32_t Host8;         // 8  0
    std::uint32_t Host12;        // 12 2
    std::uint8_t Host16;         // 16 0
    void **Host17;               // 17 a cell holding the address of an 8-byte zero area
    std::uint32_t Host21;        // 21 6
    SelDoneRoutine SelDoneFn;    // 25 ExplSelDone
    std::uint8_t Host29[20];     // 29 all 0
};
#pragma pack(pop)
static_assert(sizeof(void *) == 4, "the add-on shares a 32-bit process with the host");
static_assert(sizeof(ReqDataBlk) == 49);
static_assert(offsetof(ReqDataBlk, BlkSize) == 0);
static_assert(offsetof(ReqDataBlk, Host4) == 4);
static_assert(offsetof(ReqDataBlk, Host8) == 8);
static_assert(offsetof(ReqDataBlk, Host12) == 12);
static_assert(offsetof(ReqDataBlk, Host16) == 16);
static_assert(offsetof(ReqDataBlk, Host17) == 17);
static_assert(offsetof(ReqDataBlk, Host21) == 21);
static_assert(offsetof(ReqDataBlk, SelDoneFn) == 25);
static_assert(offsetof(ReqDataBlk, Host29) == 29);

// The one selection request, for every run of EXPL ("struct ReqDataBlk"
// names the type where both are in scope).
extern struct ReqDataBlk ReqDataBlk;

// EXPL's entry, ExplCmd, is declared with the table that names it
// (frame/frame.h).
extern "C" {
// The selection is over: outcome 0 converts every selected entity as one
// undo step. Always ends the command.
int XPCALL ExplSelDone(int outcome, int unused1, int unused2);
// Replaces one entity by a path of straight segments, or leaves it as it
// was; the entity is drawn once, in its final state. Returns 0 so that the
// scan goes on.
int XPCALL ExplEntity(int unused, Entity entity);
}

// Removes the nodes that lie within the tolerance of the chord between the
// nodes that stay, then cuts the record to fit; returns its new address.
PathEntity *ReduceNodes(PathEntity *path);
