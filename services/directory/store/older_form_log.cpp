/*
 * Prints one fixed notice, leaving the log alone and reporting no failure to its caller.
 */
#include "services/directory/store/older_form_log.hpp"

#include <cstdio>

namespace hushbox::services {

void report_new_log_over_older_form() {
    std::fputs("directory: the log held entries of an older form; starting a new log\n", stderr);
}

}  // namespace hushbox::services
