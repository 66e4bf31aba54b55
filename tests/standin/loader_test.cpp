// The native loader: the add-on is linked in, so unloading must put every
// datum of its writable image back by hand, as a fresh load of the module
// finds it; a datum left over would carry one session into the next.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "explode/explode.h"
#include "frame/frame.h"
#include "host_fixture.h"
#include "settings/persist.h"
#include "settings/settings.h"
#include "standin/core/dialog_services.h"
#include "standin/core/drawing.h"

namespace {

using Step = standin::DialogStep;
using Bytes = std::vector<std::uint8_t>;

class LoaderTest : public fixture::HostTest {};

Bytes BytesAt(const void *at, std::size_t size)
{
    const auto *p = static_cast<const std::uint8_t *>(at);
    return Bytes(p, p + size);
}

// One session writes every datum of the image that anything writes: the
// module handle and the host's fields of the table, the first-notification
// flag, the key buffer of the load, the settings, the key buffer and the
// write size of the store, the request's cell and area. Unloading gives
// each back as it was before the load; the records nothing writes stay too.
TEST_F(LoaderTest, UnloadingPutsEveryDatumOfTheImageBack)
{
    void **const cell = ReqDataBlk.Host17;
    void *const area = *cell;
    const struct Row {
        const char *name;
        const void *at;
        std::size_t size;
        bool written;  // by the session below
    } rows[] = {
        {"XPCmdTable", &XPCmdTable, sizeof(struct XPCmdTable), true},
        {"FirstNotify", &FirstNotify, sizeof FirstNotify, true},
        {"LoadKeyBuf", LoadKeyBuf, sizeof LoadKeyBuf, true},
        {"ExplSettings", &ExplSettings, sizeof ExplSettings, true},
        {"StoreKeyBuf", StoreKeyBuf, sizeof StoreKeyBuf, true},
        {"StoreRMValue", &StoreRMValue, sizeof StoreRMValue, true},
        {"the request's cell", cell, sizeof *cell, true},
        {"the request's area", area, 8, true},
        {"LoadRMValue", &LoadRMValue, sizeof LoadRMValue, false},
        {"ReqDataBlk", &ReqDataBlk, sizeof(struct ReqDataBlk), false},
    };
    std::vector<Bytes> fresh;
    for (const Row &row : rows)
        fresh.push_back(BytesAt(row.at, row.size));
    // static buffers the add-on fills before each use: a fresh image's are empty
    EXPECT_EQ(BytesAt(LoadKeyBuf, sizeof LoadKeyBuf), Bytes(sizeof LoadKeyBuf, 0));
    EXPECT_EQ(BytesAt(StoreKeyBuf, sizeof StoreKeyBuf), Bytes(sizeof StoreKeyBuf, 0));

    ASSERT_TRUE(standin::LoadAddon());
    ASSERT_TRUE(standin::Notify(NotifyStarted));
    standin::QueueDialogSteps({Step::Type(1033, "42"), Step::Click(1030), Step::Press(1)});
    ASSERT_TRUE(standin::RunCommand("EXPLOPT"));
    const int line = standin::AddLine(0, 0, 1, 0);
    standin::ScriptSelection(0, {standin::Address(line)});
    ASSERT_TRUE(standin::RunCommand("EXPL"));
    ASSERT_EQ(standin::KindOfEntity(standin::InPlaceOf(line)), standin::Kind::Path);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(BytesAt(rows[i].at, rows[i].size) != fresh[i], rows[i].written);
    }

    ASSERT_TRUE(standin::UnloadAddon());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(BytesAt(rows[i].at, rows[i].size), fresh[i]);
    }
}

}  // namespace
