#pragma once
// Text formatted with the C library's printf conventions, which the media
// libraries and the design's report lines follow.
#include <cstdio>
#include <string>

namespace vidmorph {

namespace detail {
template <class T>
T FormatArgument(const T& value)
{
    return value;
}
inline const char* FormatArgument(const std::string& value)
{
    return value.c_str();
}
} // namespace detail

template <class... Args>
std::string FormatText(const char* format, const Args&... args)
{
    const int length = std::snprintf(nullptr, 0, format, detail::FormatArgument(args)...);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, detail::FormatArgument(args)...);
    return text;
}

} // namespace vidmorph
