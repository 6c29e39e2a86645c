#pragma once
#include "app/presets/ChoiceLists.h"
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
    // The list shows no choice for an index outside it: the source's channels.
    const bool listed = preset.Channels >= 0 && preset.Channels < static_cast<int>(ChannelItems.size());
    choices.ChannelIndex = listed ? preset.Channels : -1;
    return choices;
}

} // namespace vidmorph::test
