/*
 * Answers the directory's JSON requests: the current registration price, the witnessed tree head,
 * consistency proofs, lookups and new registrations. Handlers refuse bad input first, then ask the
 * Directory, and shape the answer with the helpers at the top, which join the checkpoint note to a
 * tree head. A registration passes a row of early refusals, goes to the Sequencer, and then waits
 * for a witnessed head before its entry is returned. The handlers hold the directory, sequencer,
 * signer and rules by reference, so these must outlive the server's last request.
 */
#include "services/directory/http/directory_routes.hpp"

#include <charconv>
#include <chrono>

#include "services/common/directory_address.hpp"
#include "services/common/http_service.hpp"
#include "services/common/waiting_handler.hpp"
#include "services/directory/http/listed_entry.hpp"

namespace hushbox::services {
namespace {

const std::string kAddressTaken = "address is already claimed";
const std::string kRatchetKeyTaken = "ratchetPublicKey is already registered to another address";
// A registration is five short members (six with dayKeys); the service takes larger bodies only
// for day keys.
constexpr std::size_t kMaxRegistrationBytes = 4096;
// Below the client's 30 s limit: a registration whose head the witnesses have not cosigned by
// then is answered 202 and confirmed by a later lookup.
constexpr std::chrono::seconds kWitnessWait{20};

// A tree size in a query: decimal digits only, no sign, no leading zeros.
std::optional<std::uint64_t> tree_size_parameter(const httplib::Request& request, const char* name) {
    // A missing parameter and a malformed one both come back empty, so the caller answers them
    // alike. "0" passes, "07" does not.
    if (!request.has_param(name)) return std::nullopt;
    const std::string text = request.get_param_value(name);
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a number beyond 64 bits as a failure, but for "12x" it succeeds with 12
    // and stops at the x, so the end has to be compared as well.
    if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

nlohmann::ordered_json hex_array(const std::vector<Digest>& hashes) {
    // Starting from an explicit array makes an empty proof serialize as [] instead of null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Digest& hash : hashes) out.push_back(to_hex(hash));
    return out;
}

void send_ordered(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The head's own members stay as they are signed; the checkpoint note of the same tree, with its
// cosignatures, joins them.
nlohmann::ordered_json head_json(const CosignedHead& head, CheckpointSigner& checkpoints) {
    nlohmann::ordered_json json = tree_head_json(head.signed_head);
    json["checkpoint"] = checkpoints.note(head.signed_head.head, head.cosignatures);
    return json;
}

// Takes the proof by value because it is changed and then emptied: the head inside the entry's
// proof is overwritten with the form that carries the checkpoint note.
nlohmann::ordered_json entry_json(EntryProof found, CheckpointSigner& checkpoints) {
    found.entry["proof"]["signedTreeHead"] = head_json(found.head, checkpoints);
    // A member of a parameter is not moved implicitly on return; without std::move the whole entry
    // would be copied.
    return std::move(found.entry);
}

}  // namespace

void add_directory_routes(httplib::Server& server, Directory& directory, Sequencer& sequencer,
                          CheckpointSigner& checkpoints, const std::string& mail_domain, RegistrationRules& rules,
                          bool limit_per_client) {
    // httplib tries patterns in the order they were added, so difficulty, tree and consistency
    // must stay ahead of the single-address pattern below, which would match them too.
    server.Get("/v1/directory/difficulty", [&rules](const httplib::Request&, httplib::Response& response) {
        send_ordered(response, 200, {{"bits", rules.difficulty.bits()}});
    });

    server.Get("/v1/directory/tree", [&directory, &checkpoints](const httplib::Request&, httplib::Response& response) {
        send_ordered(response, 200, head_json(directory.witnessed_head(), checkpoints));
    });

    server.Get("/v1/directory/consistency", [&directory](const httplib::Request& request, httplib::Response& response) {
        const auto from = tree_size_parameter(request, "from");
        const auto to = tree_size_parameter(request, "to");
        // Read once, so the bound that is tested is also the bound named in the refusal. With a
        // size of 8, from=3 and to=7 pass, equal values pass, and to=9 is refused.
        const std::uint64_t size = directory.witnessed_head().signed_head.head.tree_size;
        if (!from || !to || *from == 0 || *from > *to || *to > size) {
            send_error(response, 400,
                       "from and to must be tree sizes with 0 < from <= to <= " + std::to_string(size));
            return;
        }
        send_ordered(response, 200,
                     {{"from", *from}, {"to", *to}, {"hashes", hex_array(directory.consistency_proof(*from, *to))}});
    });

    // A reserved name counts as claimed, so the claim screen turns it down before any key is made.
    server.Get(R"(/v1/directory/([^/]+)/exists)",
               [&directory, mail_domain, &rules](const httplib::Request& request, httplib::Response& response) {
                   const std::string address = request.matches[1];
                   if (auto valid = check_address(address, mail_domain); !valid) {
                       send_error(response, 400, valid.error());
                       return;
                   }
                   send_ordered(response, 200, {{"exists", rules.reserved.holds(address) || directory.exists(address)}});
               });

    server.Get(R"(/v1/directory/([^/]+))",
               [&directory, &checkpoints, mail_domain](const httplib::Request& request, httplib::Response& response) {
                   auto entry = listed_entry(directory, request.matches[1], mail_domain, response);
                   if (!entry) return;
                   send_ordered(response, 200, entry_json(std::move(*entry), checkpoints));
               });

    server.Post(R"(/v1/directory/([^/]+))", [&directory, &sequencer, &checkpoints, mail_domain, &rules, limit_per_client](
                                                const httplib::Request& request, httplib::Response& response) {
        // Tested before the body is parsed, so an oversized registration costs no JSON work.
        if (request.body.size() > kMaxRegistrationBytes) {
            send_error(response, 413, "request body too large");
            return;
        }
        std::string address = request.matches[1];
        // Runs ahead of the form check, so a reserved name is answered 403 even where its form
        // alone would earn a 400.
        if (rules.reserved.holds(address)) {
            send_error(response, 403, "address is reserved; pick another");
            return;
        }
        if (auto valid = check_address(address, mail_domain); !valid) {
            send_error(response, 400, valid.error());
            return;
        }
        auto body = json_object_body(request);
        if (!body) {
            send_error(response, 400, body.error());
            return;
        }
        // The address is moved away here; from now on it is read from the checked registration.
        auto checked = check_registration(std::move(address), *body, rules.difficulty.bits(), mail_domain);
        if (auto* refusal = std::get_if<RegistrationRefusal>(&checked)) {
            // A short proof of work learns the price it must pay, so the client solves once more.
            if (refusal->required_bits > 0) {
                send_ordered(response, refusal->status, {{"error", refusal->text}, {"bits", refusal->required_bits}});
            } else {
                send_error(response, refusal->status, refusal->text);
            }
            return;
        }
        auto& registration = std::get<DirectoryLeaf>(checked);
        // This test and the next give a quick answer only. Two simultaneous requests for one
        // address can both pass them, and the sequencer's outcome below settles which one gets it.
        // Standing before the limiter, they also keep a refused duplicate from using up the
        // client's allowance.
        if (directory.exists(registration.address)) {
            send_error(response, 409, kAddressTaken);
            return;
        }
        if (directory.holds_ratchet_key(registration.ratchet_public_key)) {
            send_error(response, 409, kRatchetKeyTaken);
            return;
        }
        // The flag comes first, so a listener without per-client limits never touches the shared
        // limiter.
        if (limit_per_client && !rules.per_client.allow(request.remote_addr)) {
            send_error(response, 429, "too many registrations from this client; try again later");
            return;
        }
        // Counted before sequencing, so a registration that the sequencer then turns down has
        // still been counted.
        rules.difficulty.count_admission();
        // Copied because the next line moves the registration away, and the lookup after the wait
        // needs the address.
        const std::string registration_address = registration.address;
        SequencedEntry sequenced = sequencer.submit(std::move(registration));
        switch (sequenced.outcome) {
            case SequencedEntry::Outcome::sequenced: {
                // The entry stays in the log either way; the client looks it up once it is witnessed.
                bool witnessed = false;
                // The callback writes to a local by reference, and its result is read straight
                // after the call returns.
                wait_without_worker([&] { witnessed = directory.wait_witnessed(sequenced.leaf_index, kWitnessWait); });
                // A wait that ran out and a lookup that finds nothing both end in the 202 answer.
                auto entry = witnessed ? directory.lookup(registration_address) : std::nullopt;
                if (!entry) {
                    send_ordered(response, 202, {{"status", "registered, awaiting witness"}});
                    return;
                }
                send_ordered(response, 200, entry_json(std::move(*entry), checkpoints));
                return;
            }
            // Reached when another registration took the address or key after the early tests
            // above; the text is the same, so the client cannot tell the two cases apart.
            case SequencedEntry::Outcome::address_taken: send_error(response, 409, kAddressTaken); return;
            case SequencedEntry::Outcome::ratchet_key_taken: send_error(response, 409, kRatchetKeyTaken); return;
            case SequencedEntry::Outcome::failed:
                send_error(response, 503, "registration was not written; try again");
                return;
        }
    });
}

}  // namespace hushbox::services
