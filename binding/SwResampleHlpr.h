#pragma once
#include "binding/Cells.h"

#include <string>

// libswresample is the successor of the codec library's old audio resampler
// and sample-format converter.
#define VIDMORPH_SWRESAMPLE_ENTRIES(X) \
    X(swresample_version) X(swr_alloc_set_opts2) X(swr_init) X(swr_is_initialized) X(swr_convert) \
    X(swr_free) X(swr_set_compensation) X(swr_get_delay) X(swr_get_out_samples)

namespace lib {
VIDMORPH_SWRESAMPLE_ENTRIES(VIDMORPH_DECLARE_CELL)
}

namespace vidmorph {
bool LoadSwResample(std::string& error, const std::string& folder, bool versioned);
void UnloadSwResample();
bool SwResampleLoaded();
} // namespace vidmorph
