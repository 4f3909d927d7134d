#pragma once
// A handler that waits long on others gives its worker back meanwhile, so that it cannot keep
// out the very requests those others need: a registration waiting for its witnesses' cosignatures
// must not hold the workers that serve the witnesses' tile reads.
#include <functional>

namespace hushbox::services {

// Only from a request handler, on the thread the connection serves it on: runs `wait` without
// the handler's worker, then takes a worker again before returning.
void wait_without_worker(const std::function<void()>& wait);

}  // namespace hushbox::services
