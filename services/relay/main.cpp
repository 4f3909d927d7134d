// hushbox-relay: the reference relay, a plain HTTP store-and-forward service meant to be
// published as a Tor onion service.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "services/common/database_location.hpp"
#include "services/common/http_service.hpp"
#include "services/common/pow.hpp"
#include "services/relay/http/relay_routes.hpp"
#include "services/relay/store/open_store.hpp"

using namespace hushbox;
using namespace hushbox::services;

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "relay: %s\n", text.c_str());
    return 1;
}

// Deletes expired blobs and challenge keys on a timer, so nothing outlives its time even when
// no request comes to trigger a clean-up.
class ExpiryTimer {
public:
    ExpiryTimer(MailboxStore& store, RelayKeys& keys, std::chrono::seconds every)
        : thread_([this, &store, &keys, every] {
            std::unique_lock guard(mutex_);
            while (!wake_.wait_for(guard, every, [this] { return stopping_; })) {
                if (auto purged = store.purge_expired(); !purged) {
                    std::fprintf(stderr, "relay: expired blobs not deleted: %s\n", purged.error().c_str());
                }
                if (auto forgotten = keys.forget_expired(); !forgotten) {
                    std::fprintf(stderr, "relay: expired challenge keys not deleted: %s\n", forgotten.error().c_str());
                }
            }
        }) {}
    ~ExpiryTimer() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    prepare_signals();
    auto names = server_option_names();
    names.insert({"data-dir", "database", "retention-seconds", "max-blob-bytes", "mailbox-max-bytes", "store-max-bytes",
                  "mailbox-deliveries-per-minute", "relay-key-seconds", "pow-base-bits"});
    auto line = CommandLine::parse(argc, argv, names);
    if (!line) return fail(line.error());
    auto database = database_location(*line, "relay.sqlite3");
    auto retention = line->number_or("retention-seconds", 7 * 24 * 3600, 1, 365 * 24 * 3600);
    auto max_blob = line->number_or("max-blob-bytes", 256 * 1024, 1, 16 * 1024 * 1024);
    auto mailbox_max = line->number_or("mailbox-max-bytes", 16 * 1024 * 1024, 1, std::uint64_t{1} << 40);
    auto store_max = line->number_or("store-max-bytes", 1024 * 1024 * 1024, 1, std::uint64_t{1} << 50);
    auto per_minute = line->number_or("mailbox-deliveries-per-minute", 60, 1, 1000000);
    // Shorter only in tests, which watch keys expire.
    auto key_seconds = line->number_or("relay-key-seconds", 600, 1, 24 * 3600);
    // Lower only in tests that deliver megabytes; the price schedule is in delivery_price.hpp.
    auto base_bits = line->number_or("pow-base-bits", kPowDifficulty, 0, 32);
    if (!database) return fail(database.error());
    for (const auto* number : {&retention, &max_blob, &mailbox_max, &store_max, &per_minute, &key_seconds, &base_bits}) {
        if (!*number) return fail(number->error());
    }
    // Room for the Base64 blob plus the token, the nonce and the JSON around them.
    auto options = server_options(*line, (*max_blob + 2) / 3 * 4 + 1024);
    if (!options) return fail(options.error());
    // A delivery of the largest blob is some 350 KB, and it comes through Tor.
    options->request_deadline = std::chrono::seconds(10);
    // Every answer is of its moment (a challenge, a page of a mailbox, a price): no cache may keep it.
    options->no_store = true;

    const RelayStoreSettings settings{
        .limits = {std::chrono::seconds(*retention), *mailbox_max, *store_max, *per_minute},
        // Polls and deletions each hold a connection while they run, and the batch writer one more.
        .mailbox_connections = std::min<std::size_t>(options->threads, 16) + 1,
        .key_period = std::chrono::seconds(*key_seconds),
        // Each challenge, poll and deletion reads its key in one short statement.
        .key_connections = 4,
    };
    auto store = open_store(*database, settings);
    if (!store) return fail(store.error());
    auto service = HttpService::create(*options);
    if (!service) return fail(service.error());
    const DeliveryRules rules{*max_blob, DeliveryPrice{static_cast<int>(*base_bits), *store_max}};
    add_relay_routes((*service)->routes(), (*store)->mailboxes(), (*store)->keys(), rules);
    {
        ExpiryTimer expiry((*store)->mailboxes(), (*store)->keys(),
                           std::min(settings.limits.retention, std::chrono::seconds(60)));
        if (auto served = (*service)->run(); !served) return fail(served.error());
    }
    std::fprintf(stderr, "relay: stopped\n");
    return 0;
}
