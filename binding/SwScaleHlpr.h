/*
 * One X-macro list of swscale entry points declares the cells here and drives their binding at
 * load, so a name added once gets both.
 */
#pragma once
#include "binding/Cells.h"

#include <string>

#define VIDMORPH_SWSCALE_ENTRIES(X) \
    X(swscale_version) X(sws_scale) X(sws_getContext) X(sws_freeContext) X(sws_getCachedContext) \
    X(sws_get_class) X(sws_alloc_context) X(sws_init_context) X(sws_scale_frame)

namespace lib {
VIDMORPH_SWSCALE_ENTRIES(VIDMORPH_DECLARE_CELL)
}

namespace vidmorph {
bool LoadSwScale(std::string& error, const std::string& folder, bool versioned);
void UnloadSwScale();
bool SwScaleLoaded();
} // namespace vidmorph
