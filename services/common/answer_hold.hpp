#pragma once
// A connection's thread sends each answer after its handler has returned, so a handler cannot
// tell when the answer has left the process. What it holds here stays alive until then (or until
// the connection fails): a handler that bounds the answers in memory releases its share there.
#include <memory>

namespace hushbox::services {

// Only from a request handler, on the thread the connection serves it on.
void hold_until_answer_sent(std::shared_ptr<void> held);

}  // namespace hushbox::services
