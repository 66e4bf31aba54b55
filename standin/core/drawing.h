// The stand-in host's drawing list and its entity services.
//
// The drawing owns a record per entity, laid out as geometry.h describes,
// and implements the host's entity services over them (_EClassH, _EClass,
// _EInfoLength, _ECalPt2, _DistP2L, DLClone, DLResize, DLDelete,
// DLUnErase, _EUndraw, _EDraw, _WarnBox, MarkUndo; declared in
// host/host.h). Every call is logged through standin::Log.
//
// Entities are numbered from 1 after each ResetDrawing, in the order they
// are made, by an Add function or by DLClone; the log names them "#N". A
// number stays with its entity when DLResize moves the record, so "#N"
// names one record lineage, whatever its address.
//
// Checks for the add-on's mistakes. Every record lies between guard bytes;
// bytes that no one has written yet (the tail that DLResize adds) hold
// FreshByte; a record left behind by DLResize or DLDelete is filled with
// DeadByte and kept, never reused until ResetDrawing, so a later call with
// its address, or a write into it, is caught. _ECalPt2 takes a point only
// at its final place: node k of the path record being made of the entity
// (its latest clone) at the entity's k-th call, within the record's
// NodeCount. Such calls, calls with an
// address that is no record of the drawing, and other misuse are recorded
// in Errors() (never aborted on); GuardFaults() lists overrun guards and
// written dead records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "standin/core/geometry.h"

namespace standin {

constexpr std::uint8_t GuardByte = 0xFD;
constexpr std::uint8_t FreshByte = 0xDD;
constexpr std::uint8_t DeadByte = 0xEE;
constexpr std::size_t GuardSize = 16;

// What an entity's header holds besides its size and type: bytes 5 to 27
// and 41, which a path made from the entity keeps.
struct Attributes {
    std::uint32_t tag = 0;     // 5
    std::uint16_t layer = 0;   // 9
    std::uint8_t colour = 0;   // 11; 12..27 are derived from the tag
    std::uint8_t pen = 0;      // 41
};

enum class State { Live, Erased, Deleted };
const char *StateName(State state);

// Clears everything: records, entity numbers, counters, faults, options,
// warnings and errors (not the call log, which ResetLog clears).
void ResetDrawing();

// -- making entities (each returns the entity's number) ---------------------
// Without attributes, an entity gets tag = its number, layer = 100 + its
// number, colour = its number * 7 and pen = its number + 200 (all cut to
// their widths), so that every entity's header differs from the others'.
int AddLine(float x1, float y1, float x2, float y2, std::optional<Attributes> attrs = {});
// angles in degrees, counter-clockwise; sweep signed
int AddArc(float cx, float cy, float r, float startDeg, float sweepDeg, std::optional<Attributes> attrs = {});
int AddCircle(float cx, float cy, float r, std::optional<Attributes> attrs = {});
// (mx, my): the major half-axis; ratio: minor / major; parameters in radians
int AddEllipse(float cx, float cy, float mx, float my, float ratio, float start, float end,
               std::optional<Attributes> attrs = {});
// the full (closed) ellipse from `start` once around
int AddFullEllipse(float cx, float cy, float mx, float my, float ratio, float start = 0,
                   std::optional<Attributes> attrs = {});
// 3k + 1 control points of k cubic pieces; a closed one must end at its start
int AddBezier(const std::vector<Vec2> &controls, bool closed, std::optional<Attributes> attrs = {});
// a path entity; segTotal by default NodeCount - 1 (open) or NodeCount (closed)
int AddPath(const std::vector<Vec2> &nodes, bool closed, std::optional<float> segTotal = {},
            std::optional<Attributes> attrs = {});
int AddPoint(float x, float y, std::optional<Attributes> attrs = {});
int AddText(float x, float y, const std::string &text, std::optional<Attributes> attrs = {});
// any bytes as a record, as they are (EntSize is not rewritten)
int AddRecord(const std::vector<std::uint8_t> &bytes);

// -- the drawing ------------------------------------------------------------
// number of entities made since the reset (numbers 1 to this)
int EntityCount();
// the live entities, in drawing order (a clone stands where its source stood)
std::vector<int> LiveEntities();
State StateOf(int id);
// current address of the entity's record; null once it is deleted
Entity Address(int id);
// the entity whose live or erased record is at this address, else 0
int IdAt(const void *address);
// the entity this one was cloned from, else 0
int SourceOf(int id);
// the live entity that took this one's place: itself while live, else its
// live clone (0 if none)
int InPlaceOf(int id);
Kind KindOfEntity(int id);
// the record's bytes, as many as its block holds (not EntSize)
std::vector<std::uint8_t> RecordBytes(int id);
std::size_t RecordSize(int id);

// A path record read back: its header fields and its NodeCount nodes (as
// many as fit in the record).
struct PathView {
    std::uint32_t entSize = 0;
    std::uint8_t entType = 0;
    float segTotal = 0;
    std::uint16_t nodeCount = 0;
    std::uint8_t pathFlags = 0;
    std::vector<Vec2> nodes;
};
PathView ReadPath(int id);

// the true geometry of an entity that can be evaluated, as _ECalPt2 and
// _EInfoLength compute it (a length set with SetLength is not applied)
std::optional<Vec2> PointOf(int id, double t);
std::optional<double> LengthOfEntity(int id);

// -- what happened ------------------------------------------------------------
int DrawCount(int id);
int UndrawCount(int id);
// DLResize calls that moved this entity's record
int ResizeCount(int id);
// the parameters _ECalPt2 received for this entity, in order; recorded
// while the call log records
std::vector<float> ParamsAsked(int id);
const std::vector<std::string> &Warnings();
int MarkUndoCount();
int CalPtCalls();
// _ECalPt2 calls that gave a point
int CalPtPoints();
// the points _ECalPt2 gave since the last call, in order; the list is
// emptied, so it holds one entity's points when taken before each
std::vector<Vec2> TakeCalPtLog();
int DistCalls();
int CloneCalls();
int ResizeCalls();
const std::vector<std::string> &Errors();
// overrun guards and dead records written to, one line each
std::vector<std::string> GuardFaults();
bool GuardsIntact();

// What _DistP2L gives where no fault is set: the signed distance of (x, y)
// from the line through (line[0], line[1]) and (line[2], line[3]), positive
// to its left; the distance from the first point where the two coincide.
double DistanceToLine(float x, float y, const float line[4]);

// -- faults and options -------------------------------------------------------
// Call numbers count from the last ResetDrawing, from 1. Each call of a
// Fail or SetDistanceAt function adds one call number, so a service may
// fail at several; 0 clears that service's call numbers.
// _ECalPt2 returns 0 (writing nothing) at this call.
void FailCalPtAt(int call);
// _EInfoLength gives this value for the entity (NaN, infinite, negative...)
void SetLength(int id, double length);
// DLClone gives no record at this call (the source stays live).
void FailCloneAt(int call);
// DLResize gives no record at this call (the record stays where it was).
void FailResizeAt(int call);
// _DistP2L returns `value` at this call, or at every call.
void SetDistanceAt(int call, double value);
void SetDistanceAlways(double value);
// Whether DLResize writes the new size into EntSize (on after a reset),
// as a host that keeps its records' sizes does.
void SetResizeWritesEntSize(bool on);
// Whether records left behind by DLResize and DLDelete are kept (on after
// a reset). Off frees them at once: less memory for long benchmark runs,
// but a later call with their address may meet a new record there.
void SetKeepDeadRecords(bool on);

}  // namespace standin
