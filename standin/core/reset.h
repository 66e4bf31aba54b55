// The whole stand-in host at once, for every harness that runs the add-on
// in it (the tests' fixture, the benchmark, the fuzz target): one reset to
// a fresh host, and one list of every fault it noticed since.
#pragma once

#include <string>
#include <vector>

namespace standin {

// A fresh host: the call log empty and on, an empty drawing with its
// faults and counters cleared (dead records kept), no table registered,
// the add-on's image data at its initial values, the registry store empty
// with the host texts at their defaults, no dialog, answer or record.
void ResetHost();

// One fault of the add-on's use of the host's services, and the list it
// comes from: "session", "drawing" (misuse of the drawing's services),
// "guard" (records overrun or written after their death) or "dialog".
struct HostFault {
    std::string list;
    std::string text;

    bool operator==(const HostFault &) const = default;
};
// Every fault noticed since the reset, list by list in that order.
std::vector<HostFault> HostFaults();
// "<list>: <text>", as a failing check prints a fault.
std::string FaultText(const HostFault &fault);

}  // namespace standin
