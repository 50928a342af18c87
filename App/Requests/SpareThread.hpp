#pragma once
// One thread that takes one job at a time, for work a caller wants done beside its own
// while it goes on: a caller that finds it busy does the work itself rather than wait
// behind another's, so under load nothing queues here and nothing is slower than
// without it. Started with the first job; the destructor lets the job it holds finish,
// then ends the thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace lirm {

class SpareThread {
public:
    explicit SpareThread(const char* name) : name_(name) {}
    ~SpareThread();
    SpareThread(const SpareThread&) = delete;
    SpareThread& operator=(const SpareThread&) = delete;

    // Hands the job over; false, and the job is not run, while another is held or the
    // thread cannot be started.
    bool tryRun(std::function<void()> job);

private:
    void loop();

    const char* name_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::function<void()> job_; // under lock_
    bool busy_ = false;         // under lock_: a job is held or runs
    bool stopping_ = false;     // under lock_
    std::thread thread_;        // under lock_
};

// The result of a job handed over with a future, for a caller that expects it soon. The
// caller looks for it for a short while before it sleeps: on a virtual machine a thread
// that sleeps on a futex is woken some tens of microseconds after the result is set,
// longer than the caller usually has to wait for it.
template <class T> T takeSoon(std::future<T>& result) {
    constexpr auto looking = std::chrono::microseconds(200);
    const auto until = std::chrono::steady_clock::now() + looking;
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return result.get();
}

// A job handed to the spare thread that whichever side needs it first runs: the spare
// thread when it gets there in time, else the caller itself, rather than waiting for a
// thread that has yet to get a processor (on a machine whose every CPU is busy, that
// can take longer than the job). Shared between the two; runs once.
template <class T> class SpareJob {
public:
    explicit SpareJob(std::function<T()> work) : task_(std::move(work)), result_(task_.get_future()) {}

    // Runs the job unless it was begun elsewhere. What the spare thread is handed.
    void runIfFree() {
        if (!begun_.exchange(true)) {
            task_();
        }
    }
    // The job's result: run here when nobody has begun it, else waited for. Once.
    T result() {
        runIfFree();
        return takeSoon(result_);
    }

private:
    std::atomic<bool> begun_{false};
    std::packaged_task<T()> task_;
    std::future<T> result_;
};

} // namespace lirm
