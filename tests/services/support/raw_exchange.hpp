#pragma once
// Sends bytes on a fresh loopback TCP connection, half-closes it and returns whatever comes
// back before the peer closes (empty when it closes without an answer).
#include <string>

namespace hushbox::test {

std::string raw_exchange(int port, const std::string& bytes);
// The status of an HTTP answer, or 0 when there is none.
int raw_status(const std::string& answer);

}  // namespace hushbox::test
