/*
 * Claims an output by holding a lock on a hidden file beside it for as long as the object lives.
 * The constructor repeats TryClaim until it ends in one of three states: the descriptor is kept,
 * the holder is known, or an error is set. Since a holder deletes its file on release, a lock
 * counts only if the file is still the one under the name.
 */
#include "component/EntryClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace vidmorph {

namespace {

std::string HostName()
{
    // The last byte is never handed out, so a cut host name still ends in a zero.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "unknown host";
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The holder's line "HOST PID START" as "HOST (pid PID)".
std::string HolderOf(int fd)
{
    char buffer[512] = {};
    // The lock is advisory, so the holder's line can be read without owning it. It may be empty
    // when the holder has locked but not yet written.
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::istringstream line(std::string(buffer, got > 0 ? size_t(got) : 0));
    std::string host;
    std::string pid;
    if (!(line >> host >> pid))
        return "another machine or process (its claim is being written)";
    return host + " (pid " + pid + ")";
}

bool SameFile(int fd, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

} // namespace

std::string TEntryClaim::FileOf(const std::string& output)
{
    // "out/film.mkv" gives "out/.film.mkv.claim".
    const std::filesystem::path file(output);
    return (file.parent_path() / ("." + file.filename().string() + ".claim")).string();
}

TEntryClaim::TEntryClaim(const std::string& output) : path_(FileOf(output))
{
    // A claim file the holder gave up between our open and our lock is no
    // longer the entry's: open the one now under the name.
    for (int attempt = 0; attempt < 20 && !TryClaim(); ++attempt) {
        if (!holder_.empty() || !error_.empty())
            return;
    }
    if (fd_ < 0 && holder_.empty() && error_.empty())
        error_ = "cannot claim " + path_ + ": it keeps changing";
}

// False with holder_ and error_ both empty means the file was replaced meanwhile and another
// attempt is worthwhile.
bool TEntryClaim::TryClaim()
{
    // Not opened with O_TRUNC, which would wipe a holder's line before the lock is tried.
    // O_CLOEXEC keeps programs we start from inheriting the descriptor and with it the lock.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error_ = "cannot claim " + path_ + ": " + std::strerror(errno);
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Does not wait. The lock belongs to this open file, not to the process, so a second claim
    // within the same process is refused too.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            holder_ = HolderOf(fd);
        else
            error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!SameFile(fd, path_)) {
        ::close(fd);
        return false;
    }
    const std::string line = HostName() + " " + std::to_string(::getpid()) + " " + UtcNow() + "\n";
    // A run that died leaves its line behind, perhaps a longer one, so the file is emptied first.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) != ssize_t(line.size())) {
        // The message is built before the cleanup calls, which may change errno.
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        ::unlink(path_.c_str());
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

TEntryClaim::~TEntryClaim()
{
    // Only a held claim may delete the file. Closing first would let another run lock it in
    // between and then lose its file to our unlink.
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str());
    ::close(fd_);
}

} // namespace vidmorph
