#pragma once
// A manifest entry's claim: a file beside the entry's output that names the
// run holding it (host, pid, start time) and that run's lock on it. The
// lock goes with the run however it ends, on any machine that shares the
// folder, so a claim is broken only when its holder is gone; a second run
// of the same entry sees who holds it instead of writing the same output.
#include <string>

namespace vidmorph {

class TEntryClaim {
public:
    // Claims the entry whose output is output, or learns who holds it.
    explicit TEntryClaim(const std::string& output);
    // Gives the claim up: the file goes while it is still locked.
    ~TEntryClaim();
    TEntryClaim(const TEntryClaim&) = delete;
    TEntryClaim& operator=(const TEntryClaim&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Not held: "HOST (pid P)" of the run that holds it, or empty with the
    // reason in Error() when the claim could not be made at all.
    const std::string& Holder() const { return holder_; }
    const std::string& Error() const { return error_; }

    static std::string FileOf(const std::string& output);

private:
    bool TryClaim();

    std::string path_;
    int fd_ = -1;
    std::string holder_;
    std::string error_;
};

} // namespace vidmorph
