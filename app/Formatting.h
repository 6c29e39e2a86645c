#pragma once
// Texts of the job list's time and size columns, and of error boxes.
#include <QString>
#include <cstdint>

namespace vidmorph {

// "" for 0 or less; otherwise h:mm:ss with the hours unpadded (3725 → "1:02:05").
QString FormatSeconds(int64_t seconds);
// "512B" below 1024; else KB, MB or GB with two decimals and the user's
// locale's thousands separators ("1.50 KB").
QString FormatFileSize(int64_t bytes);
// Percent of done in total, truncated, at most 100; 0 when total is 0.
QString FormatProgress(int64_t doneMs, int64_t totalMs);
// An error message as a box shows it: a full stop is added unless the text
// ends in a character that sorts up to "." (such as ".", "!" or ")").
QString ExceptionText(const QString& message);

} // namespace vidmorph
