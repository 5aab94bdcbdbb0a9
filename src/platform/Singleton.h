#pragma once

#include <atomic>
#include <mutex>

namespace zentavo {

// The process-wide instance of T, built with T's default constructor on first use. The
// first call builds it under a lock; later calls only load the pointer. The instance is
// never destroyed: workers may still hold it while the process ends.
template <class T> class Singleton {
public:
    static T& Instance() {
        if (T* existing = s_instance.load(std::memory_order_acquire))
            return *existing;
        std::lock_guard lock(s_mutex);
        T* instance = s_instance.load(std::memory_order_relaxed);
        if (!instance) {
            instance = new T();
            s_instance.store(instance, std::memory_order_release);
        }
        return *instance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static inline std::atomic<T*> s_instance{nullptr};
    static inline std::mutex s_mutex;
};

} // namespace zentavo
