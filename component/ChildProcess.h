#pragma once
// A child process of our own whose standard output comes back through a
// pipe, and which may read lines the owner writes to its standard input.
// The owner reads without blocking; the child is always reaped, killed first
// when its owner lets it go while it still runs.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph {

// How a child ended, from its wait status.
struct TChildEnd {
    bool Signalled = false;
    int Code = 0; // exit status, or the signal
};

class TChildProcess {
public:
    // Runs program with args (args[0] included); throws std::system_error
    // when the pipe or the process cannot be made.
    // withInput: the child's standard input comes from WriteInput; without
    // it the child inherits ours.
    explicit TChildProcess(const std::vector<std::string>& args, bool withInput = false);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The read end of the pipe, for poll(); -1 once the child closed it.
    int OutputFd() const { return fd_; }
    // Reads what is there and hands over each complete line; false once the
    // pipe reached its end (a last line without a newline is handed over too).
    bool ReadLines(const std::function<void(const std::string&)>& onLine);
    // Writes all of text to the child's standard input; false when the child
    // no longer reads it (never a SIGPIPE).
    bool WriteInput(const std::string& text);
    // Ends the child's standard input: a child that reads it sees its end.
    void CloseInput();
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }
    // Whether the child has ended, without waiting; it is reaped then.
    bool Ended();
    // Blocks until the child has ended; only once.
    TChildEnd Wait();

private:
    void ClosePipe();

    pid_t pid_ = -1;
    int fd_ = -1;
    int inputFd_ = -1;
    std::string pending_;
    std::optional<TChildEnd> end_;
};

} // namespace vidmorph
