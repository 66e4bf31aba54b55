// EXPLOPT: the "Explode options" dialog over a working copy of the settings.
#include "frame/frame.h"
#include "settings/persist.h"
#include "settings/settings.h"

namespace {

// control IDs of the template "IDD_DLGEXPL"
constexpr int IdBySegments = 1030;
constexpr int IdByLength = 1031;
constexpr int IdSegLength = 1032;
constexpr int IdSegCount = 1033;
constexpr int IdReduce = 1034;
constexpr int IdTolerance = 1035;
constexpr int IdOk = 1;
// the host's edit types
constexpr int EditInteger = 3;
constexpr int EditReal = 9;

// Nothing changes unless the user confirms with OK.
ExplOptData WorkingCopy;

}  // namespace

extern "C" int XPCALL ExplOptCmd(void)
{
    WorkingCopy = ExplSettings;
    const DlgHandle dlg = DefDlg("IDD_DLGEXPL", 0, 0, 0, 0, 0);
    _RBCTL(dlg, IdBySegments, 0, 0, &WorkingCopy.ByLength, 0, 0);
    _RBCTL(dlg, IdByLength, 0, 0, &WorkingCopy.ByLength, 1, 0);
    _EDCTL(dlg, IdSegCount, 0, EditInteger, 0, &WorkingCopy.SegCount, 0);
    _EDCTL(dlg, IdSegLength, 0, EditReal, 0, &WorkingCopy.SegLength, 0);
    _CHKCTL(dlg, IdReduce, 0, 0, &WorkingCopy.Reduce, 1, 0);
    _EDCTL(dlg, IdTolerance, 0, EditReal, 0, &WorkingCopy.Tolerance, 0);
    if (_XPDlog(dlg, XPCmdTable.ModuleHandle, 0) == IdOk) {
        ExplSettings = WorkingCopy;
        StoreExplOpt();
    }
    RelDlg(dlg);
    return _CmdEnd();
}
