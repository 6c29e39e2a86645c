#pragma once
// How far each input file was read, against how far its container said it
// goes: a file that ends well before that (a download cut short) fails its
// task instead of giving a shorter output that looks finished.
#include "engine/TranscodeTables.h"

#include <string>

namespace vidmorph {

// Takes a packet just read (before any correction of its times) into the
// file's reach.
void NoteInputReach(TInputFileEntry& file, const AVFormatContext* ic, const AVPacket* packet);

// "the input ends at 11.4 s of 24.2 s; the file may be incomplete" when every
// input was read to its end and one ended short of what its container
// promised after the start time and the time limit; empty otherwise. A
// duration the demuxer only estimated from the bit rate promises nothing.
std::string EarlyInputEndText(const TCustomFFmpeg& engine, const TTranscodeTables& tables);

} // namespace vidmorph
