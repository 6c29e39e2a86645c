/*
 * Lists the utility entry points once (logging, arithmetic, queues, memory, frames, options,
 * dictionaries and more) and makes a typed cell from each. Other code here depends on them too:
 * LoadLibAV reads the log level through its cell, and the fraction helpers reduce their results
 * through av_reduce.
 */
#pragma once
#include "binding/Cells.h"

#include <string>

// The order matters only for the error text. If av_fifo_alloc2 were missing, the load would stop
// there with a message naming it, and av_fifo_freep2 would not be looked up. A new name needs a
// prototype in the included headers, since the cell's type is taken from it.
#define VIDMORPH_AVUTIL_ENTRIES(X) \
    X(avutil_version) \
    X(av_log_set_callback) X(av_log_default_callback) X(av_log_get_level) X(av_log_set_level) \
    X(av_log_format_line2) X(av_log) X(av_default_item_name) \
    X(av_strlcpy) X(av_strstart) X(av_strerror) \
    X(av_reduce) X(av_gcd) X(av_rescale_q) X(av_rescale_q_rnd) X(av_rescale) X(av_compare_ts) \
    X(av_fifo_alloc2) X(av_fifo_freep2) X(av_fifo_can_read) X(av_fifo_read) X(av_fifo_grow2) X(av_fifo_write) \
    X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_write) X(av_audio_fifo_read) \
    X(av_audio_fifo_size) X(av_audio_fifo_drain) \
    X(av_audio_fifo_realloc) X(av_audio_fifo_space) X(av_samples_fill_arrays) X(av_frame_move_ref) \
    X(av_strdup) X(av_malloc) X(av_mallocz) X(av_realloc) X(av_free) X(av_freep) X(av_fast_realloc) \
    X(av_gettime) X(av_gettime_relative) X(av_usleep) \
    X(av_get_pix_fmt) X(av_get_pix_fmt_name) X(av_get_pix_fmt_string) X(av_pix_fmt_desc_get) \
    X(av_get_sample_fmt) X(av_get_sample_fmt_name) X(av_get_sample_fmt_string) \
    X(av_get_bytes_per_sample) X(av_sample_fmt_is_planar) X(av_get_packed_sample_fmt) \
    X(av_samples_get_buffer_size) X(av_samples_set_silence) \
    X(av_get_picture_type_char) X(av_get_media_type_string) \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_frame_ref) X(av_frame_get_buffer) \
    X(av_frame_make_writable) X(av_frame_copy) X(av_frame_copy_props) \
    X(av_image_alloc) X(av_image_get_buffer_size) X(av_image_fill_arrays) X(av_image_copy) \
    X(av_image_fill_max_pixsteps) X(av_image_fill_black) \
    X(av_opt_get) X(av_opt_get_int) X(av_opt_set) X(av_opt_set_int) X(av_opt_set_bin) X(av_opt_find) X(av_opt_child_next) \
    X(av_opt_next) X(av_opt_set_defaults) X(av_opt_free) X(av_int_list_length_for_size) \
    X(av_parse_video_rate) X(av_parse_video_size) X(av_parse_time) \
    X(av_dict_set) X(av_dict_set_int) X(av_dict_get) X(av_dict_free) X(av_dict_copy) X(av_dict_count) \
    X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_channel_layout_copy) \
    X(av_channel_layout_describe) X(av_d2q) X(av_display_rotation_get)

namespace lib {
// The cells are inline variables, so all source files that include this header share one set and a
// single load serves them all.
VIDMORPH_AVUTIL_ENTRIES(VIDMORPH_DECLARE_CELL)
}

namespace vidmorph {
// Takes no registerAll: the unit's Load then gets its default null and skips registration.
bool LoadAVUtil(std::string& error, const std::string& folder, bool versioned);
void UnloadAVUtil();
bool AVUtilLoaded();
} // namespace vidmorph
