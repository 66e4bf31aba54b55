#include "settings/settings.h"

ExplOptData ExplSettings = {
    /* 0  SegCount  */ 10,
    /* 4  ByLength  */ 1,
    /* 8  Reduce    */ 1,
    /* 12 SegLength */ 0.2f,
    /* 16 Tolerance */ 0.05f,
};
