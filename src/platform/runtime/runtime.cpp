#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <thread>

namespace hushbox::runtime {

asio::thread_pool& pool() {
    // Never destroyed: tasks still running at exit are abandoned, not joined.
    static auto* shared = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
    return *shared;
}

}  // namespace hushbox::runtime
