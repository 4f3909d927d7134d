// hushbox-directory: the reference key directory, an HTTPS service over an RFC 9162 Merkle log.
#include <cstdio>
#include <filesystem>

#include "services/common/http_service.hpp"
#include "services/directory/directory_routes.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

// A registration body is four short members; anything longer is refused before parsing.
constexpr std::size_t kMaxBodyBytes = 4096;

bool is_domain(const std::string& domain) {
    if (domain.empty() || domain.size() > 253) return false;
    for (char c : domain) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    }
    return true;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "directory: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    prepare_signals();
    auto names = server_option_names();
    names.insert({"data-dir", "mail-domain", "tls-cert", "tls-key", "batch-interval-ms"});
    auto line = CommandLine::parse(argc, argv, names);
    if (!line) return fail(line.error());
    auto options = server_options(*line, kMaxBodyBytes);
    if (!options) return fail(options.error());
    auto data_dir = line->text("data-dir");
    auto mail_domain = line->text("mail-domain");
    auto certificate = line->text("tls-cert");
    auto private_key = line->text("tls-key");
    auto interval = line->number_or("batch-interval-ms", 1000, 10, 60000);
    for (const auto* missing : {&data_dir, &mail_domain, &certificate, &private_key}) {
        if (!*missing) return fail(missing->error());
    }
    if (!interval) return fail(interval.error());
    if (!is_domain(*mail_domain)) return fail("--mail-domain must be a lower-case domain name");
    options->tls = TlsFiles{*certificate, *private_key};
    options->public_cors = true;

    auto directory = Directory::open(*data_dir);
    if (!directory) return fail(directory.error());
    auto service = HttpService::create(*options);
    if (!service) return fail(service.error());
    {
        Sequencer sequencer(**directory, std::chrono::milliseconds(*interval));
        add_directory_routes((*service)->routes(), **directory, sequencer, *mail_domain);
        if (auto served = (*service)->run(); !served) return fail(served.error());
    }
    std::fprintf(stderr, "directory: stopped\n");
    return 0;
}
