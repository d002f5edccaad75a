// The exported composite table, one copy of the rows in modules/composites.h.
#include "modules/composites.h"

extern "C" ICV_EXPORT constinit const comp_row unicode_comp_hk_tab[UNICODE_COMP_HK_TAB_LEN] = {
    hk::COMPOSITES[0],
    hk::COMPOSITES[1],
    hk::COMPOSITES[2],
    hk::COMPOSITES[3],
};

static_assert(sizeof hk::COMPOSITES / sizeof hk::COMPOSITES[0] == UNICODE_COMP_HK_TAB_LEN);
