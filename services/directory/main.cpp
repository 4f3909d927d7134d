// hushbox-directory: the reference key directory, an HTTPS service over an RFC 9162 Merkle log.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "services/common/http_service.hpp"
#include "services/directory/core/day_key.hpp"
#include "services/directory/core/day_key_forgetter.hpp"
#include "services/directory/http/day_key_routes.hpp"
#include "services/directory/http/directory_routes.hpp"
#include "services/directory/http/log_routes.hpp"
#include "services/directory/store/log_copy.hpp"
#include "services/directory/store/open_store.hpp"
#include "services/directory/witnessing/cosignature_collector.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

// The largest body is an upload of 32 day keys of the longest address; anything longer is
// refused before parsing. Registrations keep a bound of their own (directory_routes).
constexpr std::size_t kMaxBodyBytes = 32768;

// Bounds the length at 253, the longest a DNS name can be in text. Upper case is refused because
// addresses are compared with this domain byte for byte.
bool is_domain(const std::string& domain) {
    if (domain.empty() || domain.size() > 253) return false;
    for (char c : domain) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    }
    return true;
}

// Returns the exit status, so a caller can report and leave in one statement.
int fail(const std::string& text) {
    std::fprintf(stderr, "directory: %s\n", text.c_str());
    return 1;
}

// The one-shot move of a log from its SQLite file to PostgreSQL; no listener is started.
int copy_log_to_postgres(const CommandLine& line, const DatabaseLocation& location) {
    const std::string source = line.text_or("copy-log-from", "");
    // "sqlite:" is 7 characters long, so a size of 7 means the path is empty; the same 7 is cut
    // off before the copy below.
    if (!source.starts_with("sqlite:") || source.size() == 7) return fail("--copy-log-from must be sqlite:PATH");
    // get_if yields null when the location is not a PostgreSQL one, which turns down a copy into
    // another SQLite file.
    const auto* target = std::get_if<PostgresLocation>(&location);
    if (target == nullptr) return fail("--copy-log-from needs --database postgresql://...");
    auto signing_key_file = line.text("signing-key");
    if (!signing_key_file) return fail(signing_key_file.error());
    auto signing_key = Ed25519SigningKey::load(*signing_key_file);
    if (!signing_key) return fail(signing_key.error());
    auto copied = copy_log(source.substr(7), target->uri, *signing_key);
    if (!copied) return fail(copied.error());
    std::fprintf(stderr, "directory: copied %llu entries and %llu tree heads\n",
                 static_cast<unsigned long long>(copied->entries), static_cast<unsigned long long>(copied->heads));
    return 0;
}

}  // namespace

// When serving, the options below are checked before the signing key is loaded and the store
// opened, so a mistake in them ends the start before the log is touched. After that the order is
// store, collector, listeners, routes, forgetter, and only then are requests served.
int main(int argc, char** argv) {
    prepare_signals();
    auto names = server_option_names();
    names.insert({"data-dir", "database", "mail-domain", "tls-cert", "tls-key", "signing-key", "batch-interval-ms",
                  "head-refresh-seconds", "registrations-per-minute", "ordinary-registrations-per-minute",
                  "reserved-names", "onion-port", "copy-log-from", "witness", "witness-quorum", "day-keys-today"});
    auto line = CommandLine::parse(argc, argv, names, {"witness"});
    if (!line) return fail(line.error());
    auto options = server_options(*line, kMaxBodyBytes);
    if (!options) return fail(options.error());
    auto location = database_location(*line, "directory.sqlite3");
    if (!location) return fail(location.error());
    // Branches off before the mail domain and TLS files are asked for, so a copy can run without
    // them.
    if (!line->text_or("copy-log-from", "").empty()) return copy_log_to_postgres(*line, *location);
    auto mail_domain = line->text("mail-domain");
    auto certificate = line->text("tls-cert");
    auto private_key = line->text("tls-key");
    auto signing_key_file = line->text("signing-key");
    // Pointers let one loop test all four results; the first one missing is the one reported.
    for (const auto* missing : {&mail_domain, &certificate, &private_key, &signing_key_file}) {
        if (!*missing) return fail(missing->error());
    }
    auto interval = line->number_or("batch-interval-ms", 1000, 10, 60000);
    auto refresh = line->number_or("head-refresh-seconds", 600, 1, 86400);
    auto per_client = line->number_or("registrations-per-minute", 10, 1, 1000000);
    auto ordinary = line->number_or("ordinary-registrations-per-minute", 30, 1, 1000000);
    for (const auto* number : {&interval, &refresh, &per_client, &ordinary}) {
        if (!*number) return fail(number->error());
    }
    // Optional, so that an explicit port 0 stays distinct from no onion listener at all.
    std::optional<std::uint64_t> onion_port;
    if (!line->text_or("onion-port", "").empty()) {
        auto port = line->number_or("onion-port", 0, 0, 65535);
        if (!port) return fail(port.error());
        onion_port = *port;
    }
    if (!is_domain(*mail_domain)) return fail("--mail-domain must be a lower-case domain name");
    auto reserved = ReservedNames::make(*mail_domain, line->text_or("reserved-names", ""));
    if (!reserved) return fail(reserved.error());
    // Stays empty without a --witness option; further down, that also means no collector is made.
    std::optional<WitnessPolicy> witnesses;
    if (const auto options = line->texts("witness"); !options.empty()) {
        auto quorum = line->number_or("witness-quorum", 1, 0, 1000);
        if (!quorum) return fail(quorum.error());
        auto policy = witness_policy(checkpoint_origin(*mail_domain), options, *quorum);
        if (!policy) return fail(policy.error());
        witnesses = std::move(*policy);
    } else if (!line->text_or("witness-quorum", "").empty()) {
        // A quorum without witnesses would otherwise be dropped silently, leaving the operator to
        // believe it was in force.
        return fail("--witness-quorum needs at least one --witness");
    }
    // Not in the usage: only tests fix the day keys' day, so that a run across midnight UTC sees one day.
    DayClock day_clock;
    if (const std::string fixed = line->text_or("day-keys-today", ""); !fixed.empty()) {
        const auto day = parse_day(fixed);
        if (!day) return fail("--day-keys-today must be a real date written YYYY-MM-DD");
        day_clock = DayClock(*day);
    }
    // These three settings must be in place before the onion listener copies the options. The copy
    // drops TLS but keeps the other two.
    options->tls = TlsFiles{*certificate, *private_key};
    options->public_cors = true;
    options->no_store = true;

    auto signing_key = Ed25519SigningKey::load(*signing_key_file);
    if (!signing_key) return fail(signing_key.error());
    // Must come before the store is opened, because that call moves the key out of signing_key.
    CheckpointSigner checkpoints(checkpoint_origin(*mail_domain), *signing_key);
    auto store = open_store(*location, std::move(*signing_key),
                            {std::chrono::milliseconds(*interval), std::chrono::seconds(*refresh)}, witnesses);
    if (!store) return fail(store.error());
    // Declared after the store it works on, so an early return destroys it first. Its callback
    // reaches the store by reference and needs it alive.
    std::unique_ptr<CosignatureCollector> collector;
    if (witnesses) {
        collector = std::make_unique<CosignatureCollector>((*store)->directory(), checkpoints, (*store)->cosignatures(),
                                                           *witnesses, [&store] { return (*store)->sequencing(); });
    }
    auto service = HttpService::create(*options);
    if (!service) return fail(service.error());
    // Plain pointers: service and onion keep ownership and must live until run_together returns.
    std::vector<HttpService*> listeners{service->get()};
    // The onion service's side: plain HTTP on the loopback address only, where the local tor
    // connects; TLS and the server certificate are tor's business there.
    std::unique_ptr<HttpService> onion;
    if (onion_port) {
        // A copy, so the changes below leave the public listener's options alone while the body
        // limit and the other shared settings carry over.
        ServerOptions onion_options = *options;
        onion_options.host = "127.0.0.1";
        onion_options.port = static_cast<int>(*onion_port);
        onion_options.tls.reset();
        // Cleared so that the two listeners do not share one ready file.
        onion_options.ready_file.clear();
        auto created = HttpService::create(onion_options);
        if (!created) return fail(created.error());
        onion = std::move(*created);
        listeners.push_back(onion.get());
    }
    Directory& directory = (*store)->directory();
    Sequencer& sequencer = (*store)->sequencer();
    // One object for both listeners: admissions through either count towards the same difficulty.
    // It holds what the route handlers refer to, so it has to outlive serving.
    RegistrationRules rules{std::move(*reserved), RegistrationDifficulty(directory, *ordinary), RateLimiter(*per_client)};
    add_log_routes((*service)->routes(), directory, checkpoints);
    // True here and false for the onion listener below, where the remote address says nothing
    // about the client.
    add_directory_routes((*service)->routes(), directory, sequencer, checkpoints, *mail_domain, rules, true);
    add_day_key_routes((*service)->routes(), directory, (*store)->day_keys(), *mail_domain, day_clock);
    if (onion) {
        add_log_routes(onion->routes(), directory, checkpoints);
        add_directory_routes(onion->routes(), directory, sequencer, checkpoints, *mail_domain, rules, false);
        add_day_key_routes(onion->routes(), directory, (*store)->day_keys(), *mail_domain, day_clock);
    }
    // Created only after the listeners and routes are set up, so a failure in creating a listener
    // returns before it exists.
    auto forgetter = std::make_unique<DayKeyForgetter>((*store)->day_keys(), day_clock);
    if (auto served = HttpService::run_together(listeners); !served) return fail(served.error());
    // The forgetter and the collector both use objects owned by the store, so they go before it.
    // On the early returns above, reverse declaration order gives the same sequence.
    forgetter.reset();
    collector.reset();
    // The arrow reaches the owning pointer inside the result, so this destroys the store itself.
    // The listeners still exist, but their handlers must not run after this point.
    store->reset();
    std::fprintf(stderr, "directory: stopped\n");
    return 0;
}
