#pragma once
#include "app/presets/VideoFormats.h"

namespace vidmorph::test {

// The choices the conversion options dialog shows for a preset untouched.
inline TConvertChoices StoredChoices(const TVideoFormats& preset)
{
    TConvertChoices choices;
    choices.FrameSize = preset.FrameSize;
    choices.VideoBitrate = preset.VideoBitrate;
    choices.Framerate = preset.Framerate;
    choices.AudioBitrate = preset.AudioBitrate;
    choices.SampleBitrate = preset.SampleBitrate;
    choices.ChannelIndex = preset.Channels;
    return choices;
}

} // namespace vidmorph::test
