/*
 * Lets the window be tested without converting anything. Public fields set the answers beforehand;
 * the window's calls are then noted as text in Calls or kept in fields, for the test to compare.
 * In the other direction the Raise functions call the attached handlers from a second thread,
 * under the same mutex that attaching and detaching take. The window thus meets events on a
 * foreign thread, yet the test knows they were delivered when the call returns.
 */
#pragma once
// A scripted stand-in for the converter component: records the window's
// calls, answers as told, and raises events from a thread of its own, as
// the component's workers do.
#include "app/Converter.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vidmorph::test {

class FakeConverter : public TConverter {
public:
    bool LoadResult = true;
    bool ProbeResult = true;
    std::string ProbeFails; // a file the probe refuses, whatever ProbeResult says
    int AddResult = 0; // negative: AddInput fails; otherwise tasks are numbered as the component does
    bool OutputResult = true;
    std::string Error = "the reason";
    TProbeSummary Probe;
    // Holds the calls in order, arguments included where they matter, as in "SetOutput 0". Log
    // level and thread priority go to their own fields instead.
    std::vector<std::string> Calls;
    TInputOptions LastInput;
    TOutputOptions LastOutput;
    int ThreadPriority = -1;
    int LogLevel = -1;
    bool CreatesOutput = false; // as the engine does, which opens the output at SetOutput

    // The comma operator notes the call first and then returns the prepared answer; SetOutput does
    // the same.
    bool LoadLibraries(const std::string& folder, bool) override { return Record("LoadLibraries " + folder), LoadResult; }
    std::string LastErrMsg() const override { return Error; }
    void SetLogLevel(int level) override { LogLevel = level; }
    void SetThreadPriority(int priority) override { ThreadPriority = priority; }
    void SetCodecThreads(int) override { }
    void SetPreviewOn(bool on) override { Record(on ? "SetPreviewOn 1" : "SetPreviewOn 0"); }
    bool ProbeFile(const std::string& fileName, TProbeSummary& summary) override
    {
        Record("ProbeFile");
        // The summary is filled in even when the answer is false, so a caller has to go by the
        // result.
        summary = Probe;
        summary.Source.FileName = fileName;
        return ProbeResult && fileName != ProbeFails;
    }
    std::string ProbeError() const override { return "probe " + Error; }
    void CloseProbe() override { Record("CloseProbe"); }
    int AddInput(const std::string&, const TInputOptions& options) override
    {
        LastInput = options;
        Record("AddInput");
        // A failing add returns the negative value as it is and uses up no number; otherwise the
        // tasks get 0, 1, 2 and so on.
        return AddResult < 0 ? AddResult : TaskCount++;
    }
    bool SetOutput(int index, const std::string& fileName, const TOutputOptions& options) override
    {
        LastOutput = options;
        // The unnamed stream creates an empty file and closes it at once, so the window finds an
        // output before any conversion ran.
        if (CreatesOutput && OutputResult)
            std::ofstream(fileName, std::ios::binary | std::ios::trunc);
        return Record("SetOutput " + std::to_string(index)), OutputResult;
    }
    void RemoveTask(int index) override
    {
        Record("RemoveTask " + std::to_string(index));
        // The numbers close up: with three tasks, removing any one makes the next AddInput return
        // 2.
        --TaskCount;
    }
    void ClearTasks() override
    {
        Record("ClearTasks");
        TaskCount = 0;
    }
    void StartConvert(int threads) override { Record("StartConvert " + std::to_string(threads)); }
    void StopConvert() override { Record("StopConvert"); }
    void SetStoppedOutput(TStoppedOutput stopped) override
    {
        Record(stopped == TStoppedOutput::Remove ? "SetStoppedOutput remove" : "SetStoppedOutput partial");
    }
    void PauseConvert() override { Record("PauseConvert"); }
    void ResumeConvert() override { Record("ResumeConvert"); }
    void AttachEvents(TProgressHandler progress, TLogHandler log, TTerminateHandler terminate) override
    {
        std::lock_guard lock(EventMutex);
        Progress = std::move(progress);
        Log = std::move(log);
        Terminate = std::move(terminate);
    }
    void DetachEvents() override
    {
        // Waits for a handler that is still running; once this returns, none is called any more.
        std::lock_guard lock(EventMutex);
        Progress = nullptr;
        Log = nullptr;
        Terminate = nullptr;
    }

    bool Attached()
    {
        std::lock_guard lock(EventMutex);
        return Progress != nullptr && Log != nullptr && Terminate != nullptr;
    }
    // Runs raise on a worker thread and waits for it, holding the event lock
    // the way the component does while an event is raised.
    template <class Raise>
    void FromWorker(Raise raise)
    {
        std::thread worker([&] {
            std::lock_guard lock(EventMutex);
            raise();
        });
        // The caller is blocked until the handler is done, so a handler that waited for the
        // caller's thread would never return. Nor may it attach or detach, as the mutex is already
        // held.
        worker.join();
    }
    void RaiseProgress(int index, int64_t currentMs, int64_t size, int64_t totalMs)
    {
        // After DetachEvents the handler is empty and the event is dropped, which the other two
        // Raise functions do as well.
        FromWorker([&] { if (Progress) Progress(index, 10, 25, currentMs, 2.0f, 800.0f, size, totalMs); });
    }
    void RaiseLog(int index, int level, const std::string& text)
    {
        FromWorker([&] { if (Log) Log(index, level, text); });
    }
    void RaiseTerminate(int index, bool finished, bool exception, const std::string& message)
    {
        FromWorker([&] { if (Terminate) Terminate(index, finished, exception, message); });
    }
    // Compares the whole text, so "StartConvert" does not match "StartConvert 2".
    int Count(const std::string& call) const { return int(std::count(Calls.begin(), Calls.end(), call)); }
    bool Called(const std::string& call) const
    {
        for (const auto& c : Calls)
            if (c == call)
                return true;
        return false;
    }

private:
    void Record(const std::string& call) { Calls.push_back(call); }

    int TaskCount = 0;
    // Guards the three handlers below and not Calls, which is written on the thread that makes the
    // call.
    std::mutex EventMutex;
    TProgressHandler Progress;
    TLogHandler Log;
    TTerminateHandler Terminate;
};

} // namespace vidmorph::test
