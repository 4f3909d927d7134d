#pragma once
// A log whose leaves predate their owners' signatures cannot be carried on: its leaf hashes
// cover no signature. Its store starts a new log and the operator is told so.

namespace hushbox::services {

// One line on standard error.
void report_new_log_over_older_form();

}  // namespace hushbox::services
