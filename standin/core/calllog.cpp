/*
 * Collects the text of service calls in one process-wide list that callers read back whole or by
 * name; nothing here takes a lock.
 */
#include "standin/core/calllog.h"

namespace standin {
namespace {
std::vector<std::string> calls;
bool logging = true;
}  // namespace

void Log(const std::string &name, const std::string &args)
{
    if (logging)
        calls.push_back(name + "(" + args + ")");
}

const std::vector<std::string> &CallLog() { return calls; }

std::vector<std::string> CallsOf(const std::string &name)
{
    std::vector<std::string> out;
    // The bracket belongs to the prefix, so "DLClone" would not also match a longer name starting
    // with it.
    const std::string prefix = name + "(";
    for (const auto &c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

void ResetLog()
{
    calls.clear();
    logging = true;
}

void SetLogging(bool on) { logging = on; }

bool LoggingOn() { return logging; }

}  // namespace standin
