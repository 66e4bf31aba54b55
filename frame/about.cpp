// The about box: eight rows about the module in a list box.
#include "frame/frame.h"

namespace {
constexpr int AboutListId = 2004;
}

const char AboutText[] =
    "Vorstal/Quimbel XP\0"
    "Explode: paths of straight segments from any curve\0"
    " \0"
    "Explode commands version 2.10:\0"
    "Requires Vorstal or Quimbel version 6.03 or higher\0"
    " \0"
    "EXPL - Explode any object into segments\0"
    "EXPLOPT - Settings for EXPL\0";  // the literal's own NUL ends the list
const char *const AboutTextPtr = AboutText;

void ShowAbout(const struct XPCmdTable *table, const char *lines)
{
    std::int32_t scratch;  // the host's to write; never read
    const DlgHandle dlg = DefDlg("IDD_DLGSABOUT", 0, 0, 0, 0, 0);
    _LSTCTL(dlg, AboutListId, 0, 0, &scratch, lines, 0, 0);
    _XPDlog(dlg, table->ModuleHandle, 0);
    RelDlg(dlg);
}

extern "C" void XPCALL AboutCmd(void)
{
    ShowAbout(&XPCmdTable, AboutTextPtr);
}
