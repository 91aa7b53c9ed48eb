/*
 * Runs a function to its end on a new pthread, which allows a stack size that std::thread cannot
 * set.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>

namespace platform {

base::Status run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                      const std::function<void()>& work) {
    // Pointers into the caller's frame are enough, since the join below keeps that frame alive
    // until the thread has ended.
    struct Job {
        const std::string* name;
        const std::function<void()>* work;
    } job{&name, &work};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            auto* running = static_cast<Job*>(raw);
            // Thread names are at most 15 bytes; a longer one is cut rather than refused.
            pthread_setname_np(pthread_self(), running->name->substr(0, 15).c_str());
            (*running->work)();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns the error number itself, and a thread that never started must not be
    // joined.
    if (started != 0) return base::fail(std::strerror(started));
    pthread_join(thread, nullptr);
    return base::ok();
}

}  // namespace platform
