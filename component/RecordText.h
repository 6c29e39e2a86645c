#pragma once
// The two records of a task as text, so that a task can be handed to a
// child process of our own exactly as the window built it: one
// "in.FIELD=value" or "out.FIELD=value" line per field, line breaks and
// backslashes in values escaped.
#include "component/FFmpegOptions.h"

#include <string>

namespace vidmorph {

std::string RecordsToText(const TInputOptions& input, const TOutputOptions& output);
// Fields the text does not name keep their values; false with the reason
// in error for a line that is no known field with a valid value.
bool RecordsFromText(const std::string& text, TInputOptions& input, TOutputOptions& output, std::string& error);

} // namespace vidmorph
