#pragma once
// The directory's HTTP interface under /v1/directory/.
#include <string>

#include <httplib.h>

#include "services/directory/directory.hpp"
#include "services/directory/sequencer.hpp"

namespace hushbox::services {

void add_directory_routes(httplib::Server& server, Directory& directory, Sequencer& sequencer,
                          const std::string& mail_domain);

}  // namespace hushbox::services
