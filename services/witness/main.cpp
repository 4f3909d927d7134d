// hushbox-witness: the reference witness of the key directory's log (C2SP tlog-witness). It
// cosigns a checkpoint only once it has audited every entry up to its size, so its cosignature
// also says that every address up to that size was registered once, with valid keys. It serves
// plain HTTP: deployments put it behind TLS or an onion service.
#include <chrono>
#include <cstdio>
#include <optional>

#include "services/common/bytes.hpp"
#include "services/common/database_location.hpp"
#include "services/common/http_service.hpp"
#include "services/common/public_keys.hpp"
#include "services/common/signed_note.hpp"
#include "services/witness/core/add_checkpoint_request.hpp"
#include "services/witness/core/witness.hpp"
#include "services/witness/http/http_log_source.hpp"
#include "services/witness/http/witness_routes.hpp"
#include "services/witness/store/open_store.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

// What one request may audit itself (four tiles of entries); a log further ahead is caught up
// with in the background.
constexpr std::uint64_t kEntriesPerRequest = 1024;
constexpr std::string_view kOriginSuffix = "/directory";

int fail(const std::string& text) {
    std::fprintf(stderr, "witness: %s\n", text.c_str());
    return 1;
}

std::uint64_t posix_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char** argv) {
    prepare_signals();
    auto names = server_option_names();
    names.insert({"name", "signing-key", "log-origin", "log-public-key", "log-url", "log-ca", "database"});
    auto line = CommandLine::parse(argc, argv, names);
    if (!line) return fail(line.error());
    auto options = server_options(*line, max_add_checkpoint_bytes);
    if (!options) return fail(options.error());
    auto name = line->text("name");
    auto signing_key_file = line->text("signing-key");
    auto origin = line->text("log-origin");
    auto log_key_hex = line->text("log-public-key");
    auto log_url_text = line->text("log-url");
    auto database = line->text("database");
    for (const auto* missing : {&name, &signing_key_file, &origin, &log_key_hex, &log_url_text, &database}) {
        if (!*missing) return fail(missing->error());
    }
    if (!is_note_key_name(*name)) return fail("--name must be a key name: no spaces, no '+'");
    if (!origin->ends_with(kOriginSuffix) || origin->size() == kOriginSuffix.size() || !is_note_key_name(*origin)) {
        return fail("--log-origin must be <mail domain>/directory");
    }
    if (!is_lower_hex(*log_key_hex, 64) || !decodes_as_ed25519_point(from_lower_hex(*log_key_hex))) {
        return fail("--log-public-key must be an Ed25519 public key in 64 lower-case hex digits");
    }
    auto log_url = read_log_url(*log_url_text);
    if (!log_url) return fail(log_url.error());
    const std::string ca_file = line->text_or("log-ca", "");
    auto source = HttpLogSource::create(*log_url, ca_file.empty() ? std::nullopt : std::optional(ca_file));
    if (!source) return fail(source.error());
    auto location = database_location(*line, "witness.sqlite3");
    if (!location) return fail(location.error());
    auto signing_key = Ed25519SigningKey::load(*signing_key_file);
    if (!signing_key) return fail(signing_key.error());
    // Answers are of their moment (a cosignature, a size); no cache may keep them.
    options->no_store = true;

    // Requests, the catch-up and the evidence route each hold a connection at most.
    auto store = open_witness_store(*location, std::min<std::size_t>(options->threads, 16) + 2);
    if (!store) return fail(store.error());
    WitnessedLog log{{*origin, origin->substr(0, origin->size() - kOriginSuffix.size())}, {}};
    const std::string log_key = from_lower_hex(*log_key_hex);
    std::copy(log_key.begin(), log_key.end(), log.key.begin());
    auto service = HttpService::create(*options);
    if (!service) return fail(service.error());
    {
        Witness witness({*name, std::move(*signing_key)}, std::move(log), **store, **source, kEntriesPerRequest,
                        posix_seconds);
        add_witness_routes((*service)->routes(), witness, **store);
        if (auto served = (*service)->run(); !served) return fail(served.error());
    }
    std::fprintf(stderr, "witness: stopped\n");
    return 0;
}
