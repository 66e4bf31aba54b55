// The stand-in host's record of every service call, in order, as text such
// as "_EDraw(#3)", so that tests compare it with a literal expected list.
#pragma once

#include <string>
#include <vector>

namespace standin {

// Appends "name(args)" while logging is on (it is on after ResetLog).
void Log(const std::string &name, const std::string &args = {});
const std::vector<std::string> &CallLog();
// the calls whose name is the given one, in order
std::vector<std::string> CallsOf(const std::string &name);
void ResetLog();
// Benchmarks switch logging off so the stand-in costs as little as it can.
void SetLogging(bool on);
bool LoggingOn();

}  // namespace standin
