// The fixture every test of the add-on in the stand-in host starts from: a
// fresh host (standin::ResetHost), the add-on loaded first where a test
// needs it; and the check every test ends with: no fault of any of the
// host's lists (session, drawing, guard, dialog), once the add-on is
// unloaded, so that its data is back at its initial values for the next
// test. A test that provokes a fault on purpose checks it and takes it
// off with TakeFaults().
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "standin/core/calllog.h"
#include "standin/core/registry.h"
#include "standin/core/reset.h"
#include "standin/core/session.h"
#include "standin/native/harness.h"

namespace standin {
// how a failing check shows a fault
inline void PrintTo(const HostFault &fault, std::ostream *out) { *out << FaultText(fault); }
}  // namespace standin

namespace fixture {

// the key the settings are stored under with the stand-in's default host text
inline constexpr char KeyPath[] = "Software\\Vorstal\\XP\\Orvane\\Kerfonet (Quimbel)\\";

class HostTest : public ::testing::Test {
protected:
    enum class Start { Unloaded, Loaded };
    explicit HostTest(Start start = Start::Unloaded) : start_(start) {}

    void SetUp() override
    {
        standin::ResetHost();
        taken_.clear();
        if (start_ == Start::Loaded) {
            standin::LoadAddon();
            standin::ResetLog();
        }
    }

    void TearDown() override
    {
        if (standin::RegisteredTable())
            standin::UnloadAddon();
        ExpectNoFaults();
        standin::ResetSession();
    }

    // Every list of faults is empty, but for the faults taken.
    void ExpectNoFaults() const
    {
        for (const standin::HostFault &f : Untaken())
            ADD_FAILURE() << "host fault: " << standin::FaultText(f);
    }

    // The faults noticed since the start or the last take, which the test
    // then checks itself; the end of the test does not report them again.
    std::vector<standin::HostFault> TakeFaults()
    {
        std::vector<standin::HostFault> faults = Untaken();
        taken_.insert(taken_.end(), faults.begin(), faults.end());
        return faults;
    }

private:
    std::vector<standin::HostFault> Untaken() const
    {
        std::vector<standin::HostFault> left = standin::HostFaults();
        for (const standin::HostFault &t : taken_) {
            const auto it = std::find(left.begin(), left.end(), t);
            if (it != left.end())
                left.erase(it);
        }
        return left;
    }

    Start start_;
    std::vector<standin::HostFault> taken_;
};

}  // namespace fixture
