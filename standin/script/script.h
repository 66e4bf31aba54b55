// The stand-in host's script runner: one action a line, run in order
// against the stand-in host and the add-on it has loaded. The same script
// runs in the native program `host` and in the Windows program qorvex.exe;
// what differs between the two (how the add-on is loaded, how dialogs are
// shown and answered) is the platform's (standin/core/platform.h).
//
// Actions ('#' starts a comment line; blank lines are skipped):
//   load [<dll>]           load the add-on (natively the path is not used)
//   unload                 unload it
//   thread                 a thread starts and ends while the add-on is loaded
//   notify <code>          send an event code to the table's NotifyFn
//   hosttext <n> <text>    set the host text n (the rest of the line)
//   drawing <file>         replace the drawing by the file's entities
//   select all|none|<id>... [outcome <n>]
//                          the selection that the next EXPL gets
//   command <name>         run a command of the table by its name
//   about                  run the about entry
//   answer type <id> <text>   the user's part in the next dialog: type into
//   answer click <id>         an edit box (a text in double quotes keeps
//   answer screenshot <png>   the blanks around it), click a radio button
//   answer press <id>         or check box, save a picture of the dialog
//                             as it opened, and press the button that
//                             closes it; press ends the answer. The answer
//                             is taken when the next dialog opens: one
//                             that cannot run leaves it to the next.
//   registry [<hex>]       print the stored "ExplOpt" value under the key
//                          path that host text 3053 gives, or store <hex>
//   save <file>            write the drawing in the file format
//   print                  one line per entity record: id, layer, kind,
//                          state, size, and for a path EntSize, nodes and
//                          SegTotal
//   log                    the service calls logged since the last `log`
//                          (with the log off: the counts of the calls)
//   log on|off             record every service call, or only count them;
//                          the host programs start with it off
//   imports                the loaded module's imports and exports
//   expect <what> <value>  fail the run unless it holds (see Expectation)
//
// Every action prints what it did, and a dialog that was shown is printed
// control by control as it opened; faults of the add-on that the stand-in
// noticed (session, drawing and dialog faults) are printed as "fault: ..."
// after the action that caused them. After `command`, every entity that a
// scan handed to the add-on gets one line, from what the stand-in counted
// during that entity's call:
//   outcome <id> converted <sampled> <kept> <drop>   a path of <kept> nodes
//                                             stands in its place; <drop>:
//                                             the largest distance of a
//                                             dropped node from its chord
//   outcome <id> unchanged
//   outcome <id> refused                      "Too many nodes!" was shown
//   outcome <id> restored <sampled>           a copy was made, then removed:
//                                             the entity is back
// <id> is the entity's id in the drawing file, <sampled> the _ECalPt2
// calls that gave a point. These lines, the stored value, the dialogs'
// lines, saves, warnings, faults and the last line are read by programs:
// their forms are fixed (docs/host-lines.md), the other lines are for
// people. A script fails when a line cannot be run, an expectation does
// not hold or a fault was printed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>


namespace standin {

// Whether the path names something that is no directory; the host
// programs and the `drawing` action refuse a directory, which some stream
// libraries open and read as empty.
bool IsDirectory(const std::string &path);

// Runs the script's lines against the stand-in host, printing to `out`.
// Returns 0 when every line ran, every expectation held and no fault was
// seen; 1 otherwise. The run stops at the first line that cannot be run or
// expectation that fails.
int RunScript(std::istream &script, const std::string &scriptName, std::ostream &out);

// Expectations (`expect <what> <value>`):
//   registered <n> / unregistered <n>  _XPRegCmd / _XPUnregCmd calls so far
//   module                the table held the loaded module's handle in
//                         ModuleHandle when _XPRegCmd was entered
//   same-table            every _XPUnregCmd got the address that the
//                         _XPRegCmd before it got, and none is registered now
//   entities <n>          live entities in the drawing
//   nodes <id> <n>        the live entity of this id is a path of n nodes
//   kind <id> <kind>      the live entity of this id is of this kind
//   closed <id>           the last dialog was closed with this button
//   rows <id> <n>         the last dialog's list box showed n rows
//   row <id> <i> <text>   ... and its row i (from 1) was this text
//   shows <id> <value>    the last dialog's control showed this: on/off for
//                         a radio button or check box, the text for an edit
//   warnings <n>          warnings shown since the drawing was loaded
//   cmdends <n>           _CmdEnd calls so far
//   registry <hex>|none   the stored value, as the registry action prints it

}  // namespace standin
