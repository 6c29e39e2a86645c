/*
 * Lists the codec entry points once and makes a typed cell from each, so that declaration and
 * binding cannot drift apart. Calls through these cells are valid only after LoadAVCodec has
 * succeeded.
 */
#pragma once
#include "binding/Cells.h"

#include <string>

// X is applied to each name: VIDMORPH_DECLARE_CELL turns it into a pointer, VIDMORPH_BIND_CELL
// into a lookup. A name that the library lacks makes the whole load fail.
#define VIDMORPH_AVCODEC_ENTRIES(X) \
    X(avcodec_version) X(av_codec_iterate) X(av_codec_is_encoder) X(av_codec_is_decoder) \
    X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_get_class) \
    X(avcodec_find_encoder_by_name) X(avcodec_find_decoder_by_name) \
    X(avcodec_find_encoder) X(avcodec_find_decoder) \
    X(avcodec_descriptor_get) X(avcodec_descriptor_get_by_name) X(avcodec_get_name) \
    X(avcodec_open2) X(avcodec_close) X(avcodec_flush_buffers) \
    X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_send_frame) X(avcodec_receive_packet) \
    X(avcodec_decode_subtitle2) X(avcodec_encode_subtitle) X(avsubtitle_free) \
    X(avcodec_parameters_alloc) X(avcodec_parameters_free) X(avcodec_parameters_copy) \
    X(avcodec_parameters_to_context) X(avcodec_parameters_from_context) \
    X(av_get_bits_per_sample) X(av_get_exact_bits_per_sample) X(avcodec_string) \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_ref) X(av_packet_move_ref) \
    X(av_packet_rescale_ts) X(av_packet_get_side_data) X(av_packet_make_refcounted) \
    X(av_bsf_get_by_name) X(av_bsf_alloc) X(av_bsf_init) X(av_bsf_send_packet) \
    X(av_bsf_receive_packet) X(av_bsf_free) X(av_bsf_get_class) X(av_bsf_list_parse_str)

namespace lib {
// The namespace keeps a cell apart from the library's global function of the same name, whose
// prototype gives the cell its type.
VIDMORPH_AVCODEC_ENTRIES(VIDMORPH_DECLARE_CELL)
}

namespace vidmorph {
bool LoadAVCodec(std::string& error, const std::string& folder, bool versioned, bool registerAll);
void UnloadAVCodec();
bool AVCodecLoaded();
} // namespace vidmorph
