#pragma once
// Routing of the media libraries' log lines. One process-wide callback
// filters by level, prefixes a line with its source once, assembles whole
// lines per thread and offers each line to every live component, which looks
// up its task by the logging thread.
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vidmorph {

// Text beyond this many characters (prefix, pending part and the new
// message together) is cut.
constexpr size_t MaxLogLineLength = 2048;

// One thread's unfinished line.
struct TLogItem {
    std::thread::id ThreadID; // empty: free
    std::string Pending;
    std::unique_ptr<TLogItem> Next;
};

// The per-thread line buffers. The first item lives inside the list; an
// item is kept for its thread id until the next Clear, so a later thread
// with the same id continues the line.
class TLogList {
public:
    TLogList() = default;
    ~TLogList() { Clear(); }
    TLogList(const TLogList&) = delete;
    TLogList& operator=(const TLogList&) = delete;

    // The item of that thread; a new one goes directly after Head.
    TLogItem& Find(std::thread::id threadId);
    void Clear();

    TLogItem Head;
};

// What the registry delivers whole library lines to: a converter component.
class TLogReceiver {
public:
    // Called with the registry lock held, on the logging thread.
    virtual void DeliverLine(std::thread::id threadId, int level, const std::string& line) = 0;

protected:
    ~TLogReceiver() = default;
};

// The registry lock: it serialises every library log callback, guards the
// line buffers and the list of live components, and is taken before any
// component's EventLock, never after one. Recursive, because a thread that
// holds it may make a library call that logs.
std::recursive_mutex& RegistryLock();

// Components add themselves when created and remove themselves when
// destroyed; delivery follows registration order.
void RegisterComponent(TLogReceiver& receiver);
void UnregisterComponent(TLogReceiver& receiver);

// Drops every unfinished line, so that a new batch does not continue one of
// an earlier batch. Takes the registry lock.
void ClearLogLineBuffers();

// The process-wide callback of the libraries' log (av_log_set_callback).
void LibraryLogCallback(void* source, int level, const char* format, va_list args);
// Installs it; the libraries must be loaded.
void InstallLibraryLogCallback();

} // namespace vidmorph
