#pragma once
// The one multi-threaded asynchronous runtime of the process: warm-up and every command call run here.
#include <asio/thread_pool.hpp>

namespace hushbox::runtime {

asio::thread_pool& pool();

}  // namespace hushbox::runtime
