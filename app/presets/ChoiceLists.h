#pragma once
// The fixed items of the conversion options' parameter lists, in the order
// the lists show them. Preset sections store these texts, not numbers.
#include <array>
#include <string_view>

namespace vidmorph {

inline constexpr std::string_view SameAsSourceFile = "Same as source file";

inline constexpr std::array<std::string_view, 12> FrameSizeItems {
    "80 x 60", "128 x 96", "160 x 120", "176 x 144", "320 x 180", "320 x 240", "368 x 208", "640 x 360",
    "640 x 480", "720 x 480", "720 x 576", "Same as source file" };

inline constexpr std::array<std::string_view, 17> VideoBitrateItems {
    "90", "150", "190", "216", "384", "400", "512", "768", "1000", "1150", "1200", "1500", "2000", "2376",
    "3000", "4000", "8000" };

inline constexpr std::array<std::string_view, 8> FramerateItems {
    "12", "15", "20", "23.976", "25", "29.976", "30", "Same as source file" };

inline constexpr std::array<std::string_view, 13> AudioBitrateItems {
    "16", "32", "48", "56", "64", "96", "112", "128", "160", "192", "224", "256", "320" };

inline constexpr std::array<std::string_view, 8> SampleRateItems {
    "8000", "12000", "16000", "22050", "24000", "32000", "44100", "48000" };

inline constexpr std::array<std::string_view, 2> ChannelItems { "Mono", "Stereo" };

} // namespace vidmorph
