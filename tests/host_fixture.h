// The fixture of the tests that run the add-on as the host does: every part
// of the stand-in host reset (call log, session, registry, dialogs), the
// add-on loaded first where a test needs it, and unloaded at the end so
// that its data is back at its initial values for the next test.
#pragma once

#include <gtest/gtest.h>

#include "standin/core/calllog.h"
#include "standin/native/dialogs.h"
#include "standin/core/registry.h"
#include "standin/core/session.h"

namespace fixture {

// the key the settings are stored under with the stand-in's default host text
inline constexpr char KeyPath[] = "Software\\Vorstal\\XP\\Orvane\\Kerfonet (Quimbel)\\";

class HostTest : public ::testing::Test {
protected:
    enum class Start { Unloaded, Loaded };
    explicit HostTest(Start start = Start::Unloaded) : start_(start) {}

    void SetUp() override
    {
        standin::ResetLog();
        standin::ResetSession();
        standin::ResetRegistry();
        standin::ResetDialogs();
        if (start_ == Start::Loaded) {
            standin::LoadAddon();
            standin::ResetLog();
        }
    }

    void TearDown() override
    {
        if (standin::RegisteredTable())
            standin::UnloadAddon();
        standin::ResetSession();
    }

private:
    Start start_;
};

}  // namespace fixture
