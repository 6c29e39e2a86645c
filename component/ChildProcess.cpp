#include "component/ChildProcess.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace vidmorph {

namespace {

[[noreturn]] void ThrowSystemError(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes both ends it holds, keeping errno for the error that follows.
void CloseBoth(const int ends[2])
{
    const int error = errno;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0)
            ::close(ends[i]);
    }
    errno = error;
}

TChildEnd EndOf(int status)
{
    return WIFSIGNALED(status) ? TChildEnd {true, WTERMSIG(status)} : TChildEnd {false, WEXITSTATUS(status)};
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& args, bool withInput)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        ThrowSystemError("pipe");
    // A socket rather than a pipe for the child's input: writing to it can
    // refuse without a SIGPIPE that would end the owner.
    int input[2] = {-1, -1};
    if (withInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        CloseBoth(ends);
        ThrowSystemError("socketpair");
    }
    // The argument vector is built before fork: the child may only call
    // functions that are safe after fork in a threaded process.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        CloseBoth(ends);
        CloseBoth(input);
        ThrowSystemError("fork");
    }
    if (pid_ == 0) {
        // The parent's handlers do not survive exec; the mask and ignored
        // signals would, so the child starts from the defaults.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(ends[1], STDOUT_FILENO) >= 0 && (input[1] < 0 || ::dup2(input[1], STDIN_FILENO) >= 0))
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    fd_ = ends[0];
    if (input[1] >= 0)
        ::close(input[1]);
    inputFd_ = input[0];
}

TChildProcess::~TChildProcess()
{
    ClosePipe();
    if (end_)
        return;
    Signal(SIGKILL);
    int status = 0;
    // ECHILD would mean someone else reaped it: nothing is left to wait for.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void TChildProcess::ClosePipe()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (inputFd_ >= 0)
        ::close(inputFd_);
    inputFd_ = -1;
}

bool TChildProcess::WriteInput(const std::string& text)
{
    size_t written = 0;
    while (inputFd_ >= 0 && written < text.size()) {
        const ssize_t sent = ::send(inputFd_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            return false;
        written += static_cast<size_t>(sent);
    }
    return inputFd_ >= 0;
}

bool TChildProcess::ReadLines(const std::function<void(const std::string&)>& onLine)
{
    if (fd_ < 0)
        return false;
    char buffer[65536];
    const ssize_t read = ::read(fd_, buffer, sizeof buffer);
    if (read < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (read <= 0) {
        if (!pending_.empty())
            onLine(pending_);
        pending_.clear();
        ClosePipe();
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(read));
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        onLine(pending_.substr(start, end - start));
        start = end + 1;
    }
    pending_.erase(0, start);
    return true;
}

void TChildProcess::CloseInput()
{
    if (inputFd_ >= 0)
        ::close(inputFd_);
    inputFd_ = -1;
}

void TChildProcess::Signal(int signal) const
{
    if (!end_)
        ::kill(pid_, signal);
}

bool TChildProcess::Ended()
{
    if (end_)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    end_ = EndOf(status);
    return true;
}

TChildEnd TChildProcess::Wait()
{
    if (end_)
        return *end_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            ThrowSystemError("waitpid");
    }
    end_ = EndOf(status);
    return *end_;
}

} // namespace vidmorph
