// The end of each output file of a run: verified and brought to its final
// name, or, after a stop or an input that ended early, kept beside it or
// removed as the owner asked.
#include "engine/FFmpeg.h"

namespace vidmorph {

void TCustomFFmpeg::EndOutputTarget(int file)
{
    TOutputTarget& target = OutputTargets[file];
    std::string error;
    if (EndedByStop || !InputEndedEarly.empty()) {
        const TStoppedOutput stopped = StoppedOutput;
        std::string keptAs;
        if (!EndStoppedTarget(target, stopped, keptAs, error))
            throw FFMpegException(error);
        if (stopped == TStoppedOutput::Partial && !keptAs.empty())
            Log(1, (EndedByStop ? "***Stopped, the partial output is kept as: " : "***The partial output is kept as: ")
                    + keptAs);
        return;
    }
    if (OutputVerifier && target.Created) {
        const std::string fault = OutputVerifier(this, file, target.WrittenName);
        if (!fault.empty())
            throw FFMpegException(target.FinalName + " does not verify: " + fault);
    }
    if (!CommitOutputTarget(target, error))
        throw FFMpegException(error);
}

} // namespace vidmorph
