/*
 * Names the filter graph, buffer source and buffer sink entry points once, for both declaring and
 * binding their cells.
 */
#pragma once
#include "binding/Cells.h"

#include <string>

// avfilter_version must stay in the list: the version check calls its cell right after binding,
// before the load can succeed.
#define VIDMORPH_AVFILTER_ENTRIES(X) \
    X(avfilter_version) X(avfilter_get_by_name) X(avfilter_graph_alloc) X(avfilter_graph_free) \
    X(avfilter_graph_create_filter) X(avfilter_graph_alloc_filter) X(avfilter_init_str) \
    X(avfilter_link) X(avfilter_graph_parse_ptr) X(avfilter_graph_config) X(avfilter_config_links) \
    X(avfilter_inout_alloc) X(avfilter_inout_free) \
    X(av_buffersrc_add_frame_flags) X(av_buffersink_get_frame) X(av_buffersink_get_w) \
    X(av_buffersink_get_h) X(av_buffersink_get_time_base) X(av_buffersink_get_format) \
    X(av_buffersink_get_sample_aspect_ratio)

namespace lib {
VIDMORPH_AVFILTER_ENTRIES(VIDMORPH_DECLARE_CELL)
}

namespace vidmorph {
bool LoadAVFilter(std::string& error, const std::string& folder, bool versioned, bool registerAll);
void UnloadAVFilter();
bool AVFilterLoaded();
} // namespace vidmorph
