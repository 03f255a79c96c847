/*
 * Makes a FIFO in its own temporary directory and removes both on destruction. returns_promptly
 * runs a call on a worker thread and, if the call overruns, keeps opening and closing the FIFO's
 * write end until the call returns, so a test fails instead of hanging.
 */
#include "support/temp_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zqtest {

TempFifo::TempFifo(const std::string &name)
{
    std::string pattern = "/tmp/zq_fifo_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = dir.data();
    path_ = dir_ + "/" + name;
    if (mkfifo(path_.c_str(), 0600) != 0) {
        // A throwing constructor never reaches the destructor, so the empty directory is removed
        // here.
        rmdir(dir_.c_str());
        throw std::runtime_error("mkfifo failed");
    }
}

TempFifo::~TempFifo()
{
    // The FIFO goes first, because rmdir only removes an empty directory.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

bool returns_promptly(const TempFifo &fifo, const std::function<void()> &call, double seconds)
{
    // std::async with launch::async runs call on its own thread; the future's destructor would
    // wait for it.
    std::future<void> done = std::async(std::launch::async, call);
    const auto limit = std::chrono::duration<double>(seconds);
    if (done.wait_for(limit) == std::future_status::ready) {
        // get() rethrows any exception that call threw.
        done.get();
        return true;
    }
    // Stuck: open the writing end (this succeeds once a reader waits) and
    // close it, until the call gives up.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // A non-blocking open for writing fails while no reader has the FIFO open and succeeds
        // once one is waiting; closing it gives that reader end-of-file.
        const int fd = open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    done.get();
    return false;
}

} // namespace zqtest
