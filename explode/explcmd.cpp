// The EXPL command: ask for a selection, then convert every selected entity
// as one undo step.
#include "explode/explode.h"

namespace {

// The request's cell and the zero area it points at. Both are the host's to
// use, and to write, for as long as the add-on is loaded, so both are
// writable data; the add-on only sets them up and never touches them again.
std::uint8_t ReqZeroArea[8] = {};
void *ReqCell = ReqZeroArea;

// The scan's selection mode: the entities of the selection just made.
constexpr int ScanSelection = 0x11000;

}  // namespace

struct ReqDataBlk ReqDataBlk = {
    /* 0  BlkSize   */ sizeof(struct ReqDataBlk),
    /* 4  Host4     */ 3,
    /* 8  Host8     */ 0,
    /* 12 Host12    */ 2,
    /* 16 Host16    */ 0,
    /* 17 Host17    */ &ReqCell,
    /* 21 Host21    */ 6,
    /* 25 SelDoneFn */ ExplSelDone,
    /* 29 Host29    */ {},
};

extern "C" int XPCALL ExplCmd(void)
{
    // The command ends in ExplSelDone, once the host reports the selection.
    return _ReqData(&ReqDataBlk);
}

extern "C" int XPCALL ExplSelDone(int outcome, int, int)
{
    if (outcome == 0) {
        MarkUndo();
        DLScan(0, ExplEntity, ScanSelection, 0, 0);
    }
    return _CmdEnd();
}
