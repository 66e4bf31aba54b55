// The stand-in host's dialogs on Windows: DefDlg, the bindings _RBCTL,
// _CHKCTL, _EDCTL and _LSTCTL, _XPDlog and RelDlg over real Windows
// dialogs.
//
// _XPDlog runs DialogBoxParamA with the module handle and the template
// name that the add-on gave, so the template comes from the module's own
// resources. When the dialog opens, every binding is checked against the
// real control of its ID (its window class Button, Edit or ListBox, and
// for a button its style: radio button or check box); a binding that
// meets no control or one of another kind ends the dialog at once with -1.
// Otherwise each control is set from its variable, and what the controls
// then show is read back from them and recorded. The scripted user then
// acts through the controls themselves (WM_SETTEXT into an edit box,
// BM_CLICK on a button) and presses the button that closes the dialog; OK
// reads every bound control back into its variable.
#pragma once

#include <string>
#include <vector>

#include "standin/script.h"

namespace standin::win {

// The steps for the next dialog that opens. A dialog with no steps left
// is closed as Escape closes it (IDCANCEL), changing nothing.
void QueueDialogSteps(const DialogAnswerSteps &steps);
// Every dialog that opened, as it showed, and what closed it.
const std::vector<ShownDialog> &DialogsShown();
// Faults: refused bindings, steps that meet no fitting control, handles
// used after RelDlg or never released, templates missing, screenshots
// that failed, dialogs that would not close.
std::vector<std::string> DialogFaults();

// The text an edit box bound to a real shows: the shortest "%.<n>g" form,
// n up to 9, that reads back as the same float ("0.2", "0.05").
std::string RealText(float value);

}  // namespace standin::win
