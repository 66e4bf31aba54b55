// The drawing's own state, which drawing.cpp keeps and the entity
// services (entity_services.cpp) work on: every record in a block between
// guard bytes, what the stand-in knows of each entity, the faults to inject.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin/core/calllog.h"
#include "standin/core/drawing.h"

namespace standin::detail {

constexpr double Pi = 3.14159265358979323846;
// header bytes 28..40 of the kinds other than the path, which the add-on
// must overwrite where a path needs other values
constexpr std::uint8_t HeaderFiller = 0x5C;

// One allocation: guard bytes, the record, guard bytes.
struct Block {
    std::uint8_t *mem = nullptr;
    std::size_t size = 0;
    int id = 0;
    bool dead = false;
    const char *fate = "";  // why it is dead
    std::uint8_t *Data() const { return mem + GuardSize; }
};

struct EntityInfo {
    Block *block = nullptr;  // the current record; null once deleted
    State state = State::Live;
    int draws = 0;
    int undraws = 0;
    int resizes = 0;
    int source = 0;           // the entity it was cloned from
    std::vector<int> clones;  // the entities cloned from it
    std::list<int>::iterator pos;
    bool inOrder = false;
    std::optional<double> length;
    std::vector<float> params;
    int pointsInto = 0;  // _ECalPt2 calls that wrote into this record
};

// the call numbers at which each service fails, any number of each
struct Faults {
    std::set<int> calPtAt;
    std::set<int> cloneAt;
    std::set<int> resizeAt;
    std::map<int, double> distAt;
    std::optional<double> distAlways;
};

struct Drawing {
    std::vector<std::unique_ptr<Block>> blocks;
    std::unordered_map<const void *, Block *> byAddress;
    std::vector<EntityInfo> entities;  // entity n at index n - 1
    std::list<int> order;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    int markUndo = 0;
    int calPtCalls = 0;
    int calPtPoints = 0;
    // the points _ECalPt2 gave since the last call of TakeCalPtLog()
    std::vector<Vec2> calPtLog;
    int distCalls = 0;
    int cloneCalls = 0;
    int resizeCalls = 0;
    Faults faults;
    bool resizeWritesEntSize = true;
    bool keepDead = true;

    ~Drawing() { FreeAll(); }
    void FreeAll()
    {
        for (auto &b : blocks)
            delete[] b->mem;
        blocks.clear();
        byAddress.clear();
    }
};

extern Drawing d;

inline EntityInfo &Info(int id) { return d.entities[static_cast<std::size_t>(id - 1)]; }
inline bool ValidId(int id) { return id >= 1 && static_cast<std::size_t>(id) <= d.entities.size(); }

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// a real as the log shows it: nine digits, enough to give back the float
std::string Num(double v);
// "#N" for a record of the drawing (alive or not), else its address
std::string NameAt(const void *address);
// Adds a fault to Errors().
void Error(std::string text);

// Logs name(args) and tells whether it did. The arguments are formatted
// only while logging is on, so with logging off a service builds no text.
template <class MakeArgs>
bool LogCall(const std::string &name, MakeArgs &&makeArgs)
{
    if (!LoggingOn())
        return false;
    Log(name, makeArgs());
    return true;
}

inline const std::string NameEClassH = "_EClassH";
inline const std::string NameEClass = "_EClass";
inline const std::string NameEInfoLength = "_EInfoLength";
inline const std::string NameECalPt2 = "_ECalPt2";
inline const std::string NameDistP2L = "_DistP2L";
inline const std::string NameDLClone = "DLClone";
inline const std::string NameDLResize = "DLResize";
inline const std::string NameDLDelete = "DLDelete";
inline const std::string NameDLUnErase = "DLUnErase";
inline const std::string NameEUndraw = "_EUndraw";
inline const std::string NameEDraw = "_EDraw";
inline const std::string NameWarnBox = "_WarnBox";
inline const std::string NameMarkUndo = "MarkUndo";

// The entity whose live or erased record is at `address`; null, with the
// reason in Errors(), for any other address.
EntityInfo *Find(const char *service, const void *address);
// A new block for a record of `size` bytes, fresh bytes between guards.
Block *NewBlock(int id, std::size_t size);
// The record is left behind: poisoned and kept, so that its address stays
// taken and a later use of it shows; or freed when dead records are not kept.
void Bury(Block *b, const char *fate);
// A new entity of the block's record, numbered next.
int NewEntity(Block *b, State state);

}  // namespace standin::detail
