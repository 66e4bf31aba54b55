// The services that the host (qorvex.exe) exports to add-ons, by their export
// names. Every argument is 32 bits wide; an entity is the address of its
// record in the host's drawing list; real results come back as doubles.
// Each line says what is passed and what the add-on relies on.
#pragma once

#include <cstdint>

#include "host/xpbase.h"

struct XPCmdTable;
struct ReqDataBlk;
struct NodePt;
struct RMValue;

// An entity is the address of its record in the host's drawing list.
using Entity = void *;
// The value that DefDlg returns and every later dialog call takes first.
using DlgHandle = void *;
// The per-entity routine that DLScan calls: (scan value, entity) -> 0 to go on.
using ScanFn = int(XPCALL *)(int, Entity);

extern "C" {

// --- commands -------------------------------------------------------------
// table, on load -> the host offers its commands and calls its routines.
int XPCALL _XPRegCmd(XPCmdTable *table);
// the same table, on unload -> the host calls none of its routines again.
int XPCALL _XPUnregCmd(XPCmdTable *table);
// selection request -> the user selects, then the host calls its SelDoneFn.
int XPCALL _ReqData(ReqDataBlk *request);
// nothing -> the changes that follow are undone together.
int XPCALL MarkUndo(void);
// 0, fn, 0x11000, 0, 0 -> fn is called once per selected entity while it returns 0.
int XPCALL DLScan(int from, ScanFn fn, int mode, int a, int b);
// nothing -> the running command ends.
int XPCALL _CmdEnd(void);

// --- entities ---------------------------------------------------------------
// entity -> class flags; bit 0x10: it has a length and points along it.
int XPCALL _EClassH(Entity entity);
// entity -> class flags; bit 0x80: it is closed.
int XPCALL _EClass(Entity entity);
// entity -> its length.
double XPCALL _EInfoLength(Entity entity);
// entity, t (0 = start, 1 = end), out point -> nonzero with the point written; 0 on failure.
int XPCALL _ECalPt2(Entity entity, float t, NodePt *point);
// x, y, line {x1, y1, x2, y2} -> distance of the point from the line, of either sign.
double XPCALL _DistP2L(float x, float y, const float *line);

// --- drawing list -----------------------------------------------------------
// entity -> a copy that takes its place; the entity counts as erased.
Entity XPCALL DLClone(Entity entity);
// record, size -> the record at the new size (it may move), bytes kept up to the smaller size.
Entity XPCALL DLResize(Entity record, int size);
// a copy made by DLClone -> it is gone.
int XPCALL DLDelete(Entity record);
// the entity that was cloned -> it is back in the drawing.
int XPCALL DLUnErase(Entity entity);
// entity -> its image leaves the screen.
int XPCALL _EUndraw(Entity entity);
// entity -> it is drawn.
int XPCALL _EDraw(Entity entity);
// zero-terminated text -> shown as a warning.
int XPCALL _WarnBox(const char *text);

// --- dialogs ----------------------------------------------------------------
// template name, five 0 -> a dialog handle.
DlgHandle XPCALL DefDlg(const char *templateName, int a, int b, int c, int d, int e);
// dialog, id, 0, 0, integer, its value, 0 -> after OK the integer holds the chosen button's value.
int XPCALL _RBCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *var, int value, int c);
// dialog, id, 0, 0, integer, 1, 0 -> after OK the integer holds 1 if checked, else 0.
int XPCALL _CHKCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *var, int value, int c);
// dialog, id, 0, type (3 integer, 9 real), max length, variable, 0 -> after OK the variable holds the entry.
int XPCALL _EDCTL(DlgHandle dlg, int id, int a, int type, int maxLength, void *var, int c);
// dialog, id, 0, 0, scratch integer, text list, 0, 0 -> the list box shows the lines in order.
int XPCALL _LSTCTL(DlgHandle dlg, int id, int a, int b, std::int32_t *scratch, const char *lines, int c, int d);
// dialog, module, 0 -> runs the module's template modally; the ID of the closing button (1 = OK).
int XPCALL _XPDlog(DlgHandle dlg, HINSTANCE module, int a);
// dialog -> what DefDlg set up is released.
int XPCALL RelDlg(DlgHandle dlg);

// --- texts and registry -----------------------------------------------------
// number -> address of a zero-terminated host text.
const char *XPCALL _RscAdr(int number);
// value record -> the stored bytes placed at its Data; untouched when they cannot be read.
int XPCALL _RMGetValue(RMValue *value);
// value record -> WriteSize bytes written, the key created where missing.
int XPCALL _RMSetValue(RMValue *value);

}  // extern "C"
