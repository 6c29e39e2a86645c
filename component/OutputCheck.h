#pragma once
// Whether a conversion's output holds what its task should have given: it
// opens, holds the expected streams, and its time is the expected one
// within one output frame (sound only: within one coded sound frame).
// Needs the libraries of TLibAVSet::Copy loaded.
#include "component/BatchPlanner.h"
#include "component/FFmpegOptions.h"
#include "component/Manifest.h"

#include <string>

namespace vidmorph {

// What a task's output must hold, from the profile of its task
// (TaskProfileOf) and its records: the source's time after the start, the
// time and frame limits, at the output's frame rate.
TExpectedOutput ExpectedOutputOf(const TTaskProfile& task, const TInputOptions& input, const TOutputOptions& output);

enum class TOutputState { Ok, Missing, Bad };

struct TOutputVerdict {
    TOutputState State = TOutputState::Missing;
    std::string Reason; // why it is missing or bad
};

const char* OutputStateName(TOutputState state);

// countFrames: the output's video packets must number exactly the expected
// frames (parts and their join, whose frames are the source's own).
enum class TLengthCheck {
    Equal,      // the expected length within the tolerance
    NotShorter, // at least the expected length, less the tolerance
    None,       // any length, but the stream whose time counts holds something
};

TOutputVerdict CheckOutput(const std::string& fileName, const TExpectedOutput& expected, bool countFrames,
    TLengthCheck length = TLengthCheck::Equal);

} // namespace vidmorph
