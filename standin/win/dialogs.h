// The stand-in host's dialogs on Windows (see standin/core/dialog_services.h):
// real Windows dialogs, with the user's part played by a script through
// the real controls.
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
// BM_CLICK on a button) and presses the button that closes the dialog.
// From the controls' notifications (EN_CHANGE, BN_CLICKED) a changed
// control's bound variables are written at once, for OK and Cancel alike;
// OK then reads every bound control back into its variable.
//
// Beside the faults of DialogErrors(): steps that meet no fitting control,
// screenshots that failed, dialogs that would not close.
#pragma once

#include "standin/core/dialog_services.h"
#include "standin/script/script.h"

namespace standin::win {

// The steps for the next dialog that opens. A dialog with no steps left
// is closed as Escape closes it (IDCANCEL), changing nothing.
void QueueDialogSteps(const DialogAnswerSteps &steps);

}  // namespace standin::win
