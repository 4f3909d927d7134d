// A directory with witnesses over real HTTPS: it collects the stand-in witnesses' cosignatures,
// serves them after its own signature, answers only against heads with the quorum, and keeps
// registering (202) and answering lookups on the last witnessed head while the witnesses are silent.
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/postgres_database.hpp"
#include "tests/services/support/stand_in_witness.hpp"

namespace hushbox::test {
namespace {

// Only a failing run waits this long.
constexpr auto kPatience = std::chrono::seconds(60);
// The directory answers a registration whose head is not witnessed after 20 s; a test allows more.
constexpr auto kAwaitingLimit = std::chrono::seconds(25);

// The numbers only tell entries apart and are not leaf indexes: most tests here begin at 1, so
// entry 1 is leaf 0.
std::string address_of(int i) { return "witnessed" + std::to_string(i) + "@" + kMailDomain; }
std::string seed_of(int i) { return "witnessed" + std::to_string(i); }

// The order of the witnesses matters, since expect_witnessed_head expects their cosignatures in
// the same order. The pointers are not owned: the witnesses must live as long as the directory
// that calls them.
std::vector<std::string> witnessed_arguments(const TempFolder& folder, const std::vector<const StandInWitness*>& witnesses,
                                             int quorum) {
    std::vector<std::string> arguments = directory_arguments(folder);
    for (const StandInWitness* witness : witnesses) arguments.insert(arguments.end(), {"--witness", witness->option()});
    arguments.insert(arguments.end(), {"--witness-quorum", std::to_string(quorum)});
    return arguments;
}

// A client that waits as long as the front end does (30 s) for a registration's answer.
std::unique_ptr<httplib::SSLClient> patient_client(const ServiceProcess& directory) {
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    // The wait must exceed the 20 seconds after which the directory answers 202; a shorter one
    // would turn that answer into a missing one.
    client->set_read_timeout(30, 0);
    return client;
}

// Passes GETs on to the directory once its port is known: the witness needs the log's URL to
// start, and the directory needs the witness's.
class LogForwarder {
public:
    LogForwarder() {
        // Matches every path. Only the path is passed on, without a query, which is enough for the
        // checkpoint and the tiles.
        server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            // Held during the whole request to the directory, so reads go through one at a time
            // and forward_to cannot replace the client while it is in use.
            std::lock_guard guard(mutex_);
            if (!client_) {
                // Until forward_to is called there is nobody to ask: the witness gets 503 for now,
                // which it can tell from 502, a directory that is known but did not answer.
                response.status = 503;
                return;
            }
            auto answer = client_->Get(request.path);
            if (!answer) {
                response.status = 502;
                return;
            }
            response.status = answer->status;
            response.set_content(answer->body, answer->get_header_value("Content-Type"));
        });
        // Bound here and not in the thread, so the port is known when the constructor returns and
        // log_url() can be handed to the witness at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LogForwarder() {
        // stop() makes the listening call return and the join waits for it; destroying a thread
        // that was not joined would end the program.
        server_.stop();
        thread_.join();
    }
    std::string log_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/directory/log"; }
    void forward_to(const ServiceProcess& directory) {
        // The server thread is already running and its handlers read client_, so the change needs
        // the lock too.
        std::lock_guard guard(mutex_);
        client_ = directory_client(directory.port(), certs_file("ca.crt"));
    }

private:
    httplib::Server server_;
    int port_ = 0;
    // Guards client_, which the handlers use and forward_to sets.
    std::mutex mutex_;
    std::unique_ptr<httplib::SSLClient> client_;
    std::thread thread_;
};

// The result is returned unchecked because callers expect different things: 200 with a proof, 202
// while a head waits for witnesses, or no answer at all.
httplib::Result register_entry(httplib::SSLClient& client, int i) {
    return client.Post(entry_path(address_of(i)), registration_body(address_of(i), seed_of(i)), "application/json");
}

// The head with its checkpoint note cut after the directory's own signature line.
nlohmann::json without_cosignatures(nlohmann::json head) {
    const std::string note = head["checkpoint"];
    std::size_t length = 0;
    // Each line is counted with its line end: two lines of 100 characters cut 202 from the end.
    // This relies on the cosignatures standing last in the note. Without any, the length is 0 and
    // the note stays whole.
    for (const std::string& line : cosignature_lines(note)) length += line.size() + 1;
    head["checkpoint"] = note.substr(0, note.size() - length);
    return head;
}

// The head is signed, its checkpoint is of its tree with the directory's signature first, and
// then exactly one valid cosignature of each of the witnesses, in their order.
void expect_witnessed_head(const nlohmann::json& head, const std::string& public_key,
                           const std::vector<const StandInWitness*>& witnesses) {
    const std::string note = head["checkpoint"];
    const std::vector<std::string> lines = cosignature_lines(note);
    // Fatal on purpose, since the loop indexes the witnesses by line number and would run past
    // them if the note had more lines. It also catches a missing or doubled cosignature.
    ASSERT_EQ(lines.size(), witnesses.size()) << note;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line i is checked against the name and key of witness i, so the right cosignatures in
        // the wrong order fail as well.
        EXPECT_TRUE(cosignature_verifies(lines[i], note, witnesses[i]->name(), witnesses[i]->public_hex()))
            << lines[i] << "\n" << note;
    }
    // The fixture's check is for a note with the directory's signature alone, so the cosignatures
    // are taken off first. They come after that signature and are not covered by it.
    expect_head_signed(without_cosignatures(head), public_key);
}

// The entry verifies as the fixture checks it, and its head carries the witnesses' cosignatures.
void expect_witnessed_entry(const nlohmann::json& entry, const std::string& address, const std::string& public_key,
                            const std::vector<const StandInWitness*>& witnesses) {
    nlohmann::json own = entry;
    // Only the head inside the copy is cut. The caller's entry keeps its cosignatures, which the
    // last line then checks on the original.
    own["proof"]["signedTreeHead"] = without_cosignatures(entry["proof"]["signedTreeHead"]);
    expect_entry_verifies(own, address, public_key);
    expect_witnessed_head(entry["proof"]["signedTreeHead"], public_key, witnesses);
}

TEST(DirectoryWitnessing, CosignaturesAreCollectedVerifiedAndServedWithEveryHead) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    StandInWitness first("witness.test/one", "witness one", public_key);
    StandInWitness second("witness.test/two", "witness two", public_key);
    const std::vector<const StandInWitness*> both = {&first, &second};
    // A quorum of two out of two: a 200 can be given only after both have cosigned, so both lines
    // can be demanded in every head.
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, witnessed_arguments(folder, both, 2), folder.path());
    directory.start();
    auto client = patient_client(directory);

    // Size 0 stands for no earlier head, and the first round has nothing to compare. The later
    // rounds check the steps from 1 to 2 and from 2 to 3.
    TreeHeadSeen previous{0, {}};
    for (int size = 1; size <= 3; ++size) {
        SCOPED_TRACE("tree size " + std::to_string(size));
        auto registered = register_entry(*client, size);
        ASSERT_TRUE(registered);
        ASSERT_EQ(registered->status, 200) << registered->body;
        const auto entry = json_of(registered);
        expect_witnessed_entry(entry, address_of(size), public_key, both);
        // Registrations come one at a time, each awaited, so the entry of round n is proven in a
        // tree of exactly n leaves.
        EXPECT_EQ(entry["proof"]["treeSize"], size);

        // The tree, the log's checkpoint and a lookup all carry the same witnessed head.
        const auto head = json_of(client->Get("/v1/directory/tree"));
        EXPECT_EQ(head["treeSize"], size);
        expect_witnessed_head(head, public_key, both);
        auto checkpoint = client->Get("/v1/directory/log/checkpoint");
        ASSERT_TRUE(checkpoint);
        EXPECT_EQ(checkpoint->body, head["checkpoint"]);
        const auto looked_up = json_of(client->Get(entry_path(address_of(size))));
        EXPECT_EQ(looked_up["proof"]["signedTreeHead"]["checkpoint"], head["checkpoint"]);
        const TreeHeadSeen seen = tree_head(*client);
        if (previous.size > 0) expect_consistent(*client, previous, seen);
        previous = seen;
    }
    // Both witnesses followed the log to its end, not just far enough for one head.
    EXPECT_EQ(first.cosigned_size(), 3u);
    EXPECT_EQ(second.cosigned_size(), 3u);
}

TEST(DirectoryWitnessing, SilentWitnessesLeaveRegistrationsAwaitingAndLookupsOnTheLastWitnessedHead) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    StandInWitness witness("witness.test/one", "witness one", public_key);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, witnessed_arguments(folder, {&witness}, 1), folder.path());
    directory.start();
    auto client = patient_client(directory);
    // Registered while the witness still answers, so that there is a witnessed head of size 1 to
    // fall back on once it goes silent.
    auto first = register_entry(*client, 1);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;

    witness.behave(StandInWitness::Behaviour::silent);
    // Taken before the request, so the whole wait is measured. The limit of 25 seconds lies below
    // the client's 30, which lets a late answer fail here as late instead of as missing.
    const auto started = std::chrono::steady_clock::now();
    auto second = register_entry(*client, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 202) << second->body;
    // The whole body is compared, so the answer can contain no proof or head that is not witnessed
    // yet.
    EXPECT_EQ(json_of(second), nlohmann::json({{"status", "registered, awaiting witness"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kAwaitingLimit);

    // The entry is logged (its address is taken, its leaf is in the tiles) but not served yet.
    EXPECT_EQ(json_of(client->Get(entry_path(address_of(2)) + "/exists")), nlohmann::json({{"exists", true}}));
    // Width 2 exists only if both entries are in the log, although the head served below still has
    // size 1. The witness needs to read these leaves before it can cosign them.
    EXPECT_EQ(client->Get("/v1/directory/log/tile/entries/000.p/2")->status, 200);
    const auto head = json_of(client->Get("/v1/directory/tree"));
    EXPECT_EQ(head["treeSize"], 1);
    expect_witnessed_head(head, public_key, {&witness});
    const auto known = json_of(client->Get(entry_path(address_of(1))));
    expect_witnessed_entry(known, address_of(1), public_key, {&witness});
    EXPECT_EQ(known["proof"]["treeSize"], 1);
    auto unseen = client->Get(entry_path(address_of(2)));
    ASSERT_TRUE(unseen);
    // The same address for which /exists has just said true: a lookup needs a proof, and the
    // witnessed tree of one does not contain this leaf.
    EXPECT_EQ(unseen->status, 404);
    // Size 2 is beyond the witnessed head, so asking for a proof up to it is refused and the
    // larger tree is not revealed.
    EXPECT_EQ(client->Get("/v1/directory/consistency?from=1&to=2")->status, 400);

    // Once the witness answers again the entry is served against the cosigned head.
    witness.behave(StandInWitness::Behaviour::honest);
    ASSERT_TRUE(witness.wait_cosigned(2, kPatience));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The witness having cosigned does not mean that the directory has already taken the
    // cosignature in and published the head, so the lookup is repeated until it succeeds or the
    // patience runs out.
    while (client->Get(entry_path(address_of(2)))->status != 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    expect_witnessed_entry(json_of(client->Get(entry_path(address_of(2)))), address_of(2), public_key, {&witness});
}

TEST(DirectoryWitnessing, AWitnessThatCosignedMoreIsCaughtUpFromItsSize) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    StandInWitness witness("witness.test/one", "witness one", public_key);
    const auto arguments = witnessed_arguments(folder, {&witness}, 1);
    {
        // The inner block ends this process before another one is started on the same log.
        ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
        directory.start();
        auto client = patient_client(directory);
        for (int i = 1; i <= 2; ++i) ASSERT_EQ(register_entry(*client, i)->status, 200);
    }
    // No conflict so far, so any counted at the end comes from the restart.
    ASSERT_EQ(witness.conflicts_answered(), 0);

    // Started again, the directory no longer knows what the witness cosigned: the witness tells
    // it (409 with its size) and the next head is proven consistent from there.
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
    directory.start();
    auto client = patient_client(directory);
    const auto kept = json_of(client->Get("/v1/directory/tree"));
    EXPECT_EQ(kept["treeSize"], 2);
    // Asked before anything new is registered: the head and its cosignature must have outlived the
    // restart, as no new tree has given the witness a reason to sign.
    expect_witnessed_head(kept, public_key, {&witness});
    auto third = register_entry(*client, 3);
    ASSERT_TRUE(third);
    ASSERT_EQ(third->status, 200) << third->body;
    expect_witnessed_head(json_of(third)["proof"]["signedTreeHead"], public_key, {&witness});
    // At least one, because the directory may run into the conflict more than once. The witness
    // stands at size 2 and says so, and the proof then leads from 2 to 3.
    EXPECT_GE(witness.conflicts_answered(), 1);
    EXPECT_EQ(witness.cosigned_size(), 3u);
}

TEST(DirectoryWitnessing, ACosignatureThatDoesNotVerifyIsNeverServed) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    StandInWitness honest("witness.test/honest", "honest witness", public_key);
    StandInWitness forger("witness.test/forger", "forging witness", public_key);
    // Set before the directory starts, so that no valid cosignature by this witness can ever have
    // reached it.
    forger.behave(StandInWitness::Behaviour::wrong_signature);
    // With a quorum of one the honest witness is enough, and registrations go through whatever the
    // forger does.
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, witnessed_arguments(folder, {&honest, &forger}, 1), folder.path());
    directory.start();
    auto client = patient_client(directory);
    auto registered = register_entry(*client, 1);
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 200) << registered->body;
    // Without this wait the missing line might only mean that the forger had not been asked yet. A
    // forged cosignature counts as cosigned here.
    ASSERT_TRUE(forger.wait_cosigned(1, kPatience));
    // Whatever the forger answered by now, only the honest witness's line is there.
    expect_witnessed_head(json_of(client->Get("/v1/directory/tree")), public_key, {&honest});
    expect_witnessed_head(json_of(registered)["proof"]["signedTreeHead"], public_key, {&honest});
}

TEST(DirectoryWitnessing, AQuorumOfForgedCosignaturesLeavesTheHeadUnwitnessed) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    StandInWitness forger("witness.test/forger", "forging witness", public_key);
    forger.behave(StandInWitness::Behaviour::wrong_signature);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, witnessed_arguments(folder, {&forger}, 1), folder.path());
    directory.start();
    auto client = patient_client(directory);
    auto registered = register_entry(*client, 1);
    ASSERT_TRUE(registered);
    // The forger alone would make up the quorum, so a cosignature that fails its check must count
    // as none, and the answer is the same as with a silent witness.
    EXPECT_EQ(registered->status, 202) << registered->body;
    // Shows that the forger did answer, so the head stayed unwitnessed because of the bad
    // signature and not for want of a reply.
    EXPECT_TRUE(forger.cosigned_size() >= 1);
    const auto head = json_of(client->Get("/v1/directory/tree"));
    // The empty tree is still served: it is published without cosignatures, and the quorum applies
    // from the first leaf on.
    EXPECT_EQ(head["treeSize"], 0);
    EXPECT_TRUE(cosignature_lines(head["checkpoint"]).empty());
}

TEST(DirectoryWitnessing, InstancesOnASharedLogServeTheSameCosignedBytes) {
    if (!on_postgresql()) GTEST_SKIP() << "several instances share a PostgreSQL log";
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    StandInWitness witness("witness.test/one", "witness one", public_key);
    const auto arguments = witnessed_arguments(folder, {&witness}, 1);
    TempFolder first_state;
    TempFolder second_state;
    // Both processes get the same arguments and therefore the same log; only their state folders
    // differ.
    ServiceProcess first(HUSHBOX_DIRECTORY_BIN, arguments, first_state.path());
    ServiceProcess second(HUSHBOX_DIRECTORY_BIN, arguments, second_state.path());
    first.start();
    second.start();
    const std::array<std::unique_ptr<httplib::SSLClient>, 2> clients{patient_client(first), patient_client(second)};

    for (int size = 1; size <= 4; ++size) {
        SCOPED_TRACE("tree size " + std::to_string(size));
        // Registered through either instance, whichever sequences.
        auto registered = register_entry(*clients[size % 2], size);
        ASSERT_TRUE(registered);
        ASSERT_EQ(registered->status, 200) << registered->body;
        expect_witnessed_entry(json_of(registered), address_of(size), public_key, {&witness});
        // The other instance takes the leaves and the cosignature in from the log.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        auto served = [&](int i) { return clients[i]->Get("/v1/directory/log/checkpoint")->body; };
        // Equal bytes on an old head would end this loop as well; the size check below rules that
        // out.
        while (served(0) != served(1) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string checkpoint = served(0);
        EXPECT_EQ(served(1), checkpoint);
        const std::array<nlohmann::json, 2> heads{json_of(clients[0]->Get("/v1/directory/tree")),
                                                  json_of(clients[1]->Get("/v1/directory/tree"))};
        EXPECT_EQ(heads[0]["checkpoint"], checkpoint);
        EXPECT_EQ(heads[1]["checkpoint"], checkpoint);
        EXPECT_EQ(heads[0]["treeSize"], size);
        expect_witnessed_head(heads[1], public_key, {&witness});
        // Beyond the head, the full answers must match, leaf index and proofs included, so a
        // client may turn to either instance.
        EXPECT_EQ(json_of(clients[0]->Get(entry_path(address_of(size)))),
                  json_of(clients[1]->Get(entry_path(address_of(size)))));
    }
}

// The real witness service auditing a directory that asks it to cosign, the witness reading the
// log through the directory's own HTTPS listener (by way of the forwarder).
struct AuditedDirectory {
    explicit AuditedDirectory(int threads = 16)
        : public_key(directory_public_key(folder)),
          witness(HUSHBOX_WITNESS_BIN,
                  {"--name", witness_name, "--signing-key", signing_key_file(witness_folder), "--log-origin", kLogOrigin,
                   "--log-public-key", public_key, "--log-url", forwarder.log_url(), "--database",
                   "sqlite:" + (witness_folder.path() / "witness.sqlite3").string()},
                  witness_folder.path()) {
        // The order of the steps matters. The forwarder already has its URL, so the witness can
        // start; its port then goes into the directory's options; the directory's port goes to the
        // forwarder last. Reads by the witness before that get 503.
        witness.start();
        // Read from the folder whose key file the witness was given, so this is the public half of
        // the key it signs with.
        witness_key = directory_public_key(witness_folder);
        auto arguments = directory_arguments(folder, 200, threads);
        arguments.insert(arguments.end(), {"--witness", witness_name + "=http://127.0.0.1:" +
                                                            std::to_string(witness.port()) + "=" + witness_key});
        // Built here rather than in the initialiser list, because its arguments need the port that
        // the witness has only after its start.
        directory.emplace(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
        directory->start();
        forwarder.forward_to(*directory);
    }

    // The order of the members is part of the design. They are initialised from top to bottom, and
    // the witness's arguments use its name, the public key and the forwarder's URL, so these stand
    // above it. Destruction runs the other way: the directory goes first, then the witness and the
    // forwarder, and the folders they use last.
    TempFolder folder;
    TempFolder witness_folder;
    const std::string witness_name = "witness.test/auditor";
    const std::string public_key;
    LogForwarder forwarder;
    ServiceProcess witness;
    std::string witness_key;
    std::optional<ServiceProcess> directory;
};

TEST(DirectoryWitnessing, TheAuditingWitnessServiceCosignsWhatItAudited) {
    AuditedDirectory audited;
    const std::string& public_key = audited.public_key;
    const std::string& witness_name = audited.witness_name;
    const std::string& witness_key = audited.witness_key;
    TempFolder& folder = audited.folder;
    ServiceProcess& directory = *audited.directory;
    ServiceProcess& witness = audited.witness;
    auto client = patient_client(directory);

    for (int size = 1; size <= 3; ++size) {
        SCOPED_TRACE("tree size " + std::to_string(size));
        auto registered = register_entry(*client, size);
        ASSERT_TRUE(registered);
        // A 200 means that the witness read the new leaves through the forwarder, found them in
        // order and cosigned within the directory's wait. The error output of both services is
        // added because either may be the one that failed.
        ASSERT_EQ(registered->status, 200) << registered->body << directory.error_output() << witness.error_output();
        const auto head = json_of(registered)["proof"]["signedTreeHead"];
        EXPECT_EQ(head["treeSize"], size);
        const std::vector<std::string> lines = cosignature_lines(head["checkpoint"]);
        ASSERT_EQ(lines.size(), 1u) << head.dump();
        EXPECT_TRUE(cosignature_verifies(lines[0], head["checkpoint"], witness_name, witness_key)) << lines[0];
        // The directory's own signature is checked apart from the witness's, so that neither can
        // hide a fault of the other.
        expect_head_signed(without_cosignatures(head), public_key);
    }

    // A reader written from the public C2SP texts alone, in another language, accepts the served
    // checkpoint with the witness's cosignature and refuses it for a witness key that never signed.
    const std::string reader = std::string(HUSHBOX_SOURCE_DIR) + "/tests/services/note_verifier/verify_checkpoint.mjs";
    const std::string base_url = "https://127.0.0.1:" + std::to_string(directory.port()) + "/v1/directory/log/";
    TempFolder other;
    struct Case {
        std::string witness_key;
        int status;
        std::string error;
    };
    // Origin and log key are right in both rows and only the witness key differs, so the refusal
    // can come from the cosignature alone.
    for (const Case& item : std::vector<Case>{
             {witness_key, 0, ""},
             {directory_public_key(other), 1, "checkpoint refused: no cosignature by " + witness_name},
         }) {
        SCOPED_TRACE(item.witness_key);
        const Finished finished = run_to_end(
            HUSHBOX_NODE_BIN,
            {reader, base_url, certs_file("ca.crt"), kLogOrigin, public_key, witness_name, item.witness_key},
            folder.path());
        EXPECT_EQ(finished.status, item.status) << finished.error_output;
        EXPECT_TRUE(finished.error_output.starts_with(item.error)) << finished.error_output;
    }
}

// Registrations waiting for their cosignatures give their workers back: more of them than the
// directory has workers must not keep out the witness's tile reads, which the cosignatures need.
TEST(DirectoryWitnessing, MoreWaitingRegistrationsThanWorkersAreStillWitnessed) {
    // Two workers against six registrations: if each held its worker while waiting, the first two
    // would block the tile reads, no cosignature could come, and they would end with 202.
    AuditedDirectory audited(2);
    constexpr int kRegistrations = 6;
    // Every thread writes its own element, so no lock is needed. 0 means that the thread never got
    // to its result, -1 that the request had no answer.
    std::vector<int> statuses(kRegistrations, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRegistrations; ++i) {
        clients.emplace_back([&, i] {
            auto client = patient_client(*audited.directory);
            // Entries 100 to 105 have distinct addresses, so none can be refused as taken by
            // another.
            auto registered = register_entry(*client, 100 + i);
            statuses[i] = registered ? registered->status : -1;
        });
    }
    for (std::thread& client : clients) client.join();
    // Read after the joins. All six must be 200: a single 202 would mean a registration that
    // waited in vain.
    EXPECT_EQ(statuses, std::vector<int>(kRegistrations, 200))
        << audited.directory->error_output() << audited.witness.error_output();
}

TEST(DirectoryWitnessing, RefusesMalformedWitnessSettings) {
    TempFolder folder;
    const std::string key = client_keys("a witness").signing_public_hex;
    // 64 lower-case digits, so it passes the check of the form, and only the check of the key as a
    // curve point can refuse it. A point of small order must not be accepted, since signatures
    // under it prove nothing.
    const std::string small_order = "01" + std::string(62, '0');
    // Begins with a complete, valid argument list each time, so the added options are the only
    // possible reason for a refusal.
    auto with = [&](std::vector<std::string> extra) {
        auto arguments = directory_arguments(folder);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    // Valid taken alone, so the rows that use it are refused for being doubled or for their
    // quorum. Nothing has to listen at this URL, because the settings are refused at the start.
    const std::string good = "w.test=http://127.0.0.1:9=" + key;
    // Each row breaks one part of the good form: a space or a plus sign in the name, another
    // scheme or a space in the URL, a key cut from 64 to 62 digits. With one witness the quorum
    // can only be 1, so 0 and 2 test both sides of the range.
    expect_refused_starts(HUSHBOX_DIRECTORY_BIN, {
        {with({"--witness", "w.test"}), "--witness w.test: must be NAME=URL=PUBLICKEYHEX"},
        {with({"--witness", "w test=http://127.0.0.1:9=" + key}), "the name must be a note key name"},
        {with({"--witness", "w+test=http://127.0.0.1:9=" + key}), "the name must be a note key name"},
        {with({"--witness", "w.test=ftp://127.0.0.1:9=" + key}), "the URL must be an http or https URL"},
        {with({"--witness", "w.test=http://127.0.0.1:9/a b=" + key}), "the URL must be an http or https URL"},
        {with({"--witness", "w.test=http://127.0.0.1:9=" + key.substr(2)}), "must be 64 lower-case hex digits"},
        {with({"--witness", "w.test=http://127.0.0.1:9=" + small_order}), "is not a usable Ed25519 key"},
        {with({"--witness", good, "--witness", good}), "--witness w.test is given twice"},
        {with({"--witness", good, "--witness-quorum", "2"}),
         "--witness-quorum must be a number from 1 to the number of witnesses (1)"},
        {with({"--witness", good, "--witness-quorum", "0"}),
         "--witness-quorum must be a number from 1 to the number of witnesses (1)"},
        {with({"--witness-quorum", "1"}), "--witness-quorum needs at least one --witness"},
    }, folder.path());
}

}  // namespace
}  // namespace hushbox::test
