#pragma once
#include "platform/shell/shell.hpp"

namespace hushbox {

// The one application command: decodes its arguments and answers the page from its own task.
void tor_request(const shell::CommandCall& call);

}  // namespace hushbox
