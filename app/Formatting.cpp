/*
 * Turns numbers and messages into short display texts; each function stands alone and keeps no
 * state.
 */
#include "app/Formatting.h"

#include <QLocale>
#include <algorithm>

namespace vidmorph {

QString FormatSeconds(int64_t seconds)
{
    if (seconds <= 0)
        return {};
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FormatFileSize(int64_t bytes)
{
    constexpr int64_t KB = 1024;
    constexpr int64_t MB = KB * 1024;
    constexpr int64_t GB = MB * 1024;
    if (bytes < KB)
        return QString::number(bytes) + QLatin1Char('B');
    const QLocale locale;
    // The unit is chosen before rounding, so 1048575 bytes shows as 1,024.00 KB in an English
    // locale.
    if (bytes < MB)
        return locale.toString(double(bytes) / KB, 'f', 2) + QStringLiteral(" KB");
    if (bytes < GB)
        return locale.toString(double(bytes) / MB, 'f', 2) + QStringLiteral(" MB");
    return locale.toString(double(bytes) / GB, 'f', 2) + QStringLiteral(" GB");
}

QString FormatProgress(int64_t doneMs, int64_t totalMs)
{
    // Multiplying first keeps the fraction: 1500 of 4000 gives 150000 / 4000 = 37, where dividing
    // first would give 0.
    const int64_t percent = totalMs == 0 ? 0 : doneMs * 100 / totalMs;
    return QString::number(std::min<int64_t>(percent, 100)) + QLatin1Char('%');
}

QString ExceptionText(const QString& message)
{
    // back() needs a non-empty text, hence the order of the tests.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

} // namespace vidmorph
