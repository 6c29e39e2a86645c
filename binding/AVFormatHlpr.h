/*
 * Lists the container and byte I/O entry points once and turns each into a typed cell, to be
 * filled by LoadAVFormat before the first call through it.
 */
#pragma once
#include "binding/Cells.h"

#include <string>

// Binding takes the names from left to right, so a load error reports the first one missing and
// leaves the later cells untouched. The registration step needs avformat_network_init.
#define VIDMORPH_AVFORMAT_ENTRIES(X) \
    X(avformat_version) X(avformat_network_init) X(avformat_get_class) \
    X(avformat_alloc_context) X(avformat_alloc_output_context2) X(avformat_free_context) \
    X(av_find_input_format) X(av_guess_format) X(av_guess_codec) X(av_guess_frame_rate) \
    X(avformat_open_input) X(avformat_close_input) X(avformat_find_stream_info) \
    X(av_seek_frame) X(avformat_seek_file) X(av_read_frame) X(av_read_pause) X(av_read_play) \
    X(avformat_new_stream) X(avformat_query_codec) X(av_stream_get_side_data) X(av_stream_new_side_data) \
    X(avformat_index_get_entries_count) X(avformat_index_get_entry) X(av_filename_number_test) \
    X(av_codec_get_id) X(av_codec_get_tag) X(av_codec_get_tag2) \
    X(avformat_write_header) X(av_interleaved_write_frame) X(av_write_frame) X(av_write_trailer) \
    X(av_sdp_create) X(av_dump_format) X(av_pkt_dump_log2) X(av_hex_dump_log) \
    X(avio_open) X(avio_open2) X(avio_closep) X(avio_seek) X(avio_size) X(avio_feof) \
    X(avio_flush) X(avio_enum_protocols) X(avio_find_protocol_name) X(avio_read) X(av_probe_input_format2)

namespace lib {
VIDMORPH_AVFORMAT_ENTRIES(VIDMORPH_DECLARE_CELL)
}

namespace vidmorph {
// With registerAll false the network set-up is skipped and the load ends after the version check.
bool LoadAVFormat(std::string& error, const std::string& folder, bool versioned, bool registerAll);
void UnloadAVFormat();
bool AVFormatLoaded();
} // namespace vidmorph
