// A routine a test runs on a thread at a chosen point of the platform, to
// hold a driver thread there and order it against another. Setting it is
// safe while other threads pass the point; an empty routine removes it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vexsim::kernel {

template <typename... Args>
class TestHook {
public:
    using Routine = std::function<void(Args...)>;

    void Set(Routine routine)
    {
        std::lock_guard<std::mutex> guard(lock_);
        routine_ = routine ? std::make_shared<const Routine>(std::move(routine)) : nullptr;
        set_.store(routine_ != nullptr, std::memory_order_release);
    }

    void Run(Args... args) const
    {
        if (!set_.load(std::memory_order_acquire))
            return;
        std::shared_ptr<const Routine> routine;
        {
            std::lock_guard<std::mutex> guard(lock_);
            routine = routine_;
        }
        if (routine)
            (*routine)(args...);
    }

private:
    std::atomic<bool> set_{false};
    mutable std::mutex lock_;
    std::shared_ptr<const Routine> routine_;
};

}  // namespace vexsim::kernel
