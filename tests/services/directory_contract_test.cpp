// The key directory over real HTTPS: every endpoint, every refusal and its JSON body, CORS,
// the certificate it is trusted by, and its log across restarts.
#include <sqlite3.h>

#include <thread>

#include "services/common/bytes.hpp"
#include "services/common/postgres.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

// Changes the stored log behind the directory's back, in whichever database it keeps it.
void rewrite_log(const TempFolder& folder, const std::string& sql) {
    // The SQL has to run on both databases, since callers pass one statement and the choice
    // between PostgreSQL and SQLite is made here. A failed ASSERT below leaves only this helper:
    // the calling test is marked failed but carries on.
    if (on_postgresql()) {
        auto log = services::PostgresConnection::connect(database_arguments(folder).at(1), "hushbox_directory");
        ASSERT_TRUE(log) << log.error();
        auto done = (*log)->run(sql);
        // The error is read only when the statement failed, because a successful result holds
        // none.
        EXPECT_TRUE(done) << (done ? "" : done.error());
        return;
    }
    sqlite3* db = nullptr;
    // sqlite3_open creates a file that does not exist, so a wrong path would pass here and only
    // show when the statement finds no table to change.
    ASSERT_EQ(sqlite3_open((folder.path() / "data" / "directory.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// GoogleTest builds a new fixture for each test, so every test begins with its own folder, signing
// key and empty log, and leaf indexes and tree sizes can be stated as exact numbers.
class DirectoryContract : public ::testing::Test {
protected:
    // Starting here rather than in a constructor lets ASSERT be used, and a fatal failure at this
    // point keeps the test body from running against a dead service.
    void SetUp() override {
        directory.start();
        ASSERT_TRUE(directory.running());
        client = directory_client(directory.port(), certs_file("ca.crt"));
    }

    // The keys follow from the seed, so a test can recompute what the directory should serve with
    // client_keys(seed). Registering one address with a second seed gives a rival claim with
    // different keys.
    httplib::Result register_address(const std::string& address, const std::string& seed) {
        return client->Post(entry_path(address), registration_body(address, seed), "application/json");
    }

    // Members are initialised in the order they are declared, and both the public key and the
    // process arguments are made from this folder, so it has to stay first. It is also destroyed
    // last, after the process object that works in it.
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    ServiceProcess directory{HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path()};
    // Made only after the start, when the port is known, and made again by a test that restarts
    // the service.
    std::unique_ptr<httplib::SSLClient> client;
};

TEST_F(DirectoryContract, RegistrationIsAnsweredWithItsSequencedEntry) {
    const std::string address = "alice@" + kMailDomain;
    EXPECT_EQ(json_of(client->Get(entry_path(address) + "/exists")), nlohmann::json({{"exists", false}}));

    auto registered = register_address(address, "alice");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->status, 200);
    EXPECT_EQ(registered->get_header_value("Content-Type"), "application/json");
    auto entry = json_of(registered);
    EXPECT_EQ(entry["signingPublicKey"], client_keys("alice").signing_public_hex);
    EXPECT_EQ(entry["ratchetPublicKey"], client_keys("alice").ratchet_public_hex);
    // The owner's signature is served (right after the epoch) so anyone recomputes the leaf; the nonce is not.
    const ClientKeys keys = client_keys("alice");
    // Ed25519 signatures are deterministic: the same seed and the same leaf bytes give the same
    // signature, so the served value can be compared as text. The 0 is the ratchet epoch that the
    // entry was registered with.
    const std::string signature =
        sign_hex(keys.signing_seed, leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, 0));
    EXPECT_EQ(entry["signature"], signature);
    // The order of fields is checked in the raw body because parsing into nlohmann::json sorts the
    // keys and loses it. The closing quote and comma in the pattern also require another field
    // after the signature.
    EXPECT_NE(registered->body.find(R"("ratchetEpoch":0,"signature":")" + signature + R"(",)"), std::string::npos)
        << registered->body;
    EXPECT_FALSE(entry.contains("nonce")) << entry.dump();
    EXPECT_EQ(entry["proof"]["leafIndex"], 0);
    EXPECT_EQ(entry["proof"]["treeSize"], 1);
    expect_entry_verifies(entry, address, public_key);

    EXPECT_EQ(json_of(client->Get(entry_path(address) + "/exists")), nlohmann::json({{"exists", true}}));
    auto looked_up = json_of(client->Get(entry_path(address)));
    // Whole entries can only be equal because nothing was registered in between: a further entry
    // would change the tree size, the root and the path in the proof.
    EXPECT_EQ(looked_up, entry);
    const TreeHeadSeen head = tree_head(*client);
    EXPECT_EQ(head.size, 1u);
    // The root inside the proof and the root of the separately fetched head must be the same, or
    // the proof would lead to a tree that the directory does not publish.
    EXPECT_EQ(head.root, hex_bytes(entry["proof"]["rootHash"]));
}

TEST_F(DirectoryContract, LookupsProveAgainstTheCurrentTreeAndTreesStayConsistent) {
    // One head is kept for each size, so heads[n] describes the tree with n entries: heads[0] is
    // the empty tree and heads[5] the one after eve.
    std::vector<TreeHeadSeen> heads{tree_head(*client)};
    EXPECT_EQ(heads[0].size, 0u);
    EXPECT_EQ(services::to_hex(heads[0].root), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::vector<std::string> names = {"ann", "ben", "cat", "dan", "eve"};
    for (const auto& name : names) {
        ASSERT_EQ(register_address(name + "@" + kMailDomain, name)->status, 200);
        heads.push_back(tree_head(*client));
    }
    // The lookups come after all five registrations, so even the oldest entry must prove against
    // the current tree: ann has leaf index 0 with tree size 5, not the size 1 she was registered
    // at.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto entry = json_of(client->Get(entry_path(names[i] + "@" + kMailDomain)));
        EXPECT_EQ(entry["proof"]["leafIndex"], i);
        EXPECT_EQ(entry["proof"]["treeSize"], names.size());
        expect_entry_verifies(entry, names[i] + "@" + kMailDomain, public_key);
    }
    // Starts at 1 because the consistency route refuses from=0. With sizes 1 to 5 this checks 15
    // pairs, among them each size against itself.
    for (std::size_t older = 1; older < heads.size(); ++older) {
        for (std::size_t newer = older; newer < heads.size(); ++newer) expect_consistent(*client, heads[older], heads[newer]);
    }
}

TEST_F(DirectoryContract, RefusalsHaveTheirStatusAndAJsonErrorBody) {
    ASSERT_EQ(register_address("taken@" + kMailDomain, "taken")->status, 200);
    // A complete registration for taken@ under other keys, so the claim is all that stands against
    // it. The table also posts it to other addresses, where its signature cannot match; the
    // expected answers show that the address is judged before the signature.
    const std::string good = registration_body("taken@" + kMailDomain, "another");
    const ClientKeys keys = client_keys("new");
    const std::string leaf = leaf_bytes("new@" + kMailDomain, keys.signing_public_hex, keys.ratchet_public_hex, 0);
    const std::string signature = sign_hex(keys.signing_seed, leaf);
    // Leaf, signature and nonce fit new@ together, so a case can spoil one part and keep the
    // others. The wrong-signature case needs this solved nonce, so that missing work cannot be the
    // reason for its refusal.
    const std::string nonce = solve_registration_pow(leaf);
    const std::string address_error = "address must be a local part of 3 to 63 characters from a-z, 0-9, '.' and '-', "
                                      "starting and ending with a letter or digit, then '@hushbox.test'";
    // The cases also fix which check answers first. Postmaster@ gets 403 although its capital
    // letter would earn a 400, so reserved names are compared before the spelling is judged. Bad
    // keys are named before the signature that no longer fits them, and 5000 spaces give 413
    // rather than a JSON error. The log holds one entry here, hence the upper bound of 1 in the
    // consistency messages; from=01 is refused for its leading zero although its value is in
    // range.
    expect_refusals(*client, {
        {"POST", entry_path("taken@" + kMailDomain), good, 409, "address is already claimed"},
        {"POST", entry_path("Postmaster@" + kMailDomain), good, 403, "address is reserved; pick another"},
        {"POST", entry_path("Upper@" + kMailDomain), good, 400, address_error},
        {"POST", entry_path("ab@" + kMailDomain), good, 400, address_error},
        {"POST", entry_path("new@other.test"), good, 400, address_error},
        {"POST", entry_path("new"), good, 400, address_error},
        {"POST", entry_path("new@" + kMailDomain), "{not json", 400, "body is not JSON"},
        {"POST", entry_path("new@" + kMailDomain), "[]", 400, "body is not a JSON object"},
        {"POST", entry_path("new@" + kMailDomain), registration_json("AB", keys.ratchet_public_hex, 0, signature, "1"),
         400, "signingPublicKey must be 64 lower-case hexadecimal digits"},
        {"POST", entry_path("new@" + kMailDomain), registration_json(keys.signing_public_hex, keys.ratchet_public_hex, 0, "", "1"),
         400, "signature must be 128 lower-case hexadecimal digits"},
        {"POST", entry_path("new@" + kMailDomain),
         R"({"signingPublicKey":")" + keys.signing_public_hex + R"(","ratchetPublicKey":")" + keys.ratchet_public_hex +
             R"(","ratchetEpoch":0,"signature":")" + signature + R"("})",
         400, "nonce must be decimal digits without sign or leading zeros"},
        {"POST", entry_path("new@" + kMailDomain),
         registration_json("0100000000000000000000000000000000000000000000000000000000000000", keys.ratchet_public_hex, 0,
                           signature, "1"),
         400, "signingPublicKey is a point of small order"},
        {"POST", entry_path("new@" + kMailDomain),
         registration_json("0200000000000000000000000000000000000000000000000000000000000000", keys.ratchet_public_hex, 0,
                           signature, "1"),
         400, "signingPublicKey is not an Ed25519 point"},
        {"POST", entry_path("new@" + kMailDomain), registration_json(keys.signing_public_hex, std::string(64, '0'), 0, signature, "1"),
         400, "ratchetPublicKey is an X25519 key of low order"},
        {"POST", entry_path("new@" + kMailDomain),
         registration_json(keys.signing_public_hex, keys.ratchet_public_hex, 0, sign_hex(keys.signing_seed, "other bytes"), nonce),
         400, "signature is not signingPublicKey's signature of the entry"},
        {"POST", entry_path("new@" + kMailDomain), std::string(5000, ' '), 413, "request body too large"},
        {"GET", entry_path("nobody@" + kMailDomain), "", 404, "address is not in the directory"},
        {"GET", entry_path("no_body@" + kMailDomain), "", 400, address_error},
        {"GET", entry_path("x@" + kMailDomain) + "/exists", "", 400, address_error},
        {"GET", "/v1/directory/consistency?from=0&to=1", "", 400, "from and to must be tree sizes with 0 < from <= to <= 1"},
        {"GET", "/v1/directory/consistency?from=1&to=2", "", 400, "from and to must be tree sizes with 0 < from <= to <= 1"},
        {"GET", "/v1/directory/consistency?from=01&to=1", "", 400, "from and to must be tree sizes with 0 < from <= to <= 1"},
        {"GET", "/v1/directory/consistency?to=1", "", 400, "from and to must be tree sizes with 0 < from <= to <= 1"},
        {"GET", "/v1/other", "", 404, "not found"},
        {"GET", "/v1/directory/a%2Fb@" + kMailDomain, "", 404, "not found"},
    }, "*");
    // A short proof of work also learns the price it must pay.
    auto short_work = client->Post(entry_path("new@" + kMailDomain),
                                   registration_json(keys.signing_public_hex, keys.ratchet_public_hex, 0, signature,
                                                     solve_registration_pow(leaf, 15, true)),
                                   "application/json");
    // Keys and signature are valid here, so only the work falls short. A nonce with 15 leading
    // zero bits has an even chance of a sixteenth, and this case needs one that stops below 16.
    ASSERT_TRUE(short_work);
    EXPECT_EQ(short_work->status, 422);
    EXPECT_EQ(json_of(short_work),
              nlohmann::json({{"error", "proof of work does not reach 16 leading zero bits"}, {"bits", 16}}));
    // Only taken@ is in the log; a refusal that still appended a leaf would make this 2.
    EXPECT_EQ(tree_head(*client).size, 1u);
    // None of the refused registrations claimed the address.
    EXPECT_EQ(json_of(client->Get(entry_path("new@" + kMailDomain) + "/exists")), nlohmann::json({{"exists", false}}));
}

TEST_F(DirectoryContract, AnswersThePreflightOfTheCrossOriginPost) {
    httplib::Headers headers{{"Origin", "hushbox://app"},
                             {"Access-Control-Request-Method", "POST"},
                             {"Access-Control-Request-Headers", "content-type"}};
    auto preflight = client->Options(entry_path("new@" + kMailDomain), headers);
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
    // Searched for rather than compared whole, since the header may list further methods.
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Credentials"));

    // A plain GET is sent by browsers without a preflight, so its own answer must carry the header
    // or the page may not read it.
    auto exists = client->Get(entry_path("new@" + kMailDomain) + "/exists", {{"Origin", "hushbox://app"}});
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST_F(DirectoryContract, IsReachableOnlyOverTlsWithItsOwnCertificate) {
    auto stranger = directory_client(directory.port(), std::string(HUSHBOX_TEST_OTHER_CERTS) + "/ca.crt");
    auto refused = stranger->Get("/v1/directory/tree");
    ASSERT_FALSE(refused);
    // The exact error matters: a service that was down would also give no answer, and only this
    // one shows that the certificate was the reason.
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

    httplib::Client plain("127.0.0.1", directory.port());
    // Bounds the wait in case the TLS side stays silent, expecting more of a handshake.
    plain.set_read_timeout(5, 0);
    EXPECT_FALSE(plain.Get("/v1/directory/tree"));

    // The two failed attempts must leave the service able to answer a client that trusts the right
    // certificate.
    EXPECT_EQ(tree_head(*client).size, 0u);
}

TEST_F(DirectoryContract, LogAndRootsSurviveARestart) {
    for (const auto& name : {"ann", "ben", "cat"}) ASSERT_EQ(register_address(std::string(name) + "@" + kMailDomain, name)->status, 200);
    const TreeHeadSeen before = tree_head(*client);
    const auto signed_before = json_of(client->Get("/v1/directory/tree"));
    const auto ann = json_of(client->Get(entry_path("ann@" + kMailDomain)));

    EXPECT_EQ(directory.stop(), 0);
    // The same process object starts again with the same arguments and folder, so it opens the log
    // it has just closed. The port may differ, which is why the client is rebuilt.
    directory.start();
    client = directory_client(directory.port(), certs_file("ca.crt"));

    const TreeHeadSeen after = tree_head(*client);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.root, before.root);
    // The stored head comes back as it was signed: same timestamp, same signature.
    EXPECT_EQ(json_of(client->Get("/v1/directory/tree")), signed_before);
    EXPECT_EQ(json_of(client->Get(entry_path("ann@" + kMailDomain))), ann);
    // Claims must be restored along with the tree, or a restart would let someone else take ann's
    // address.
    EXPECT_EQ(register_address("ann@" + kMailDomain, "again")->status, 409);

    ASSERT_EQ(register_address("dan@" + kMailDomain, "dan")->status, 200);
    const TreeHeadSeen grown = tree_head(*client);
    EXPECT_EQ(grown.size, 4u);
    // Shows that the entry added after the restart extends the old tree: the three-leaf head from
    // before must be a prefix of the four-leaf one.
    expect_consistent(*client, before, grown);
}

TEST_F(DirectoryContract, RefusesToStartOnALogThatNoLongerGivesItsPublishedRoots) {
    ASSERT_EQ(register_address("ann@" + kMailDomain, "ann")->status, 200);
    ASSERT_EQ(directory.stop(), 0);

    // The signing key is part of the leaf, so changing it changes the leaf hash and the root
    // computed from the stored entries, while the published root stays as it was.
    rewrite_log(folder, "UPDATE entries SET signing_public_key = '" + key_hex("forged") + "'");

    expect_refused_starts(HUSHBOX_DIRECTORY_BIN, {{directory_arguments(folder), "directory log damaged"}},
                          folder.path());
}

TEST(DirectoryShutdown, AStopSignalStillSequencesTheRegistrationsWaitingForTheirBatch) {
    TempFolder folder;
    // With 2000 here the batch is still open when the stop comes after about 300 milliseconds; a
    // short interval could sequence the entry first and prove nothing about shutdown.
    const auto arguments = directory_arguments(folder, 2000);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
    directory.start();
    const std::string address = "late@" + kMailDomain;
    // Built before the thread starts, because solving the proof of work takes time that would
    // otherwise eat into the 300 milliseconds.
    const std::string body = registration_body(address, "late");
    // Stays 0 if no answer arrives. The thread writes it and the test reads it only after join, so
    // no lock is needed.
    int status = 0;
    std::thread registration([&] {
        auto client = directory_client(directory.port(), certs_file("ca.crt"));
        auto answer = client->Post(entry_path(address), body, "application/json");
        if (answer) status = answer->status;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the POST is now waiting for its batch
    EXPECT_EQ(directory.stop(), 0);
    registration.join();
    EXPECT_EQ(status, 200);

    // The 200 alone could be given for an entry that was never stored; looking it up in a new
    // process shows that it reached the database.
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    expect_entry_verifies(json_of(client->Get(entry_path(address))), address, directory_public_key(folder));
}

TEST(DirectoryCommandLine, RefusesMissingOrMalformedSettings) {
    TempFolder folder;
    const auto good = directory_arguments(folder);
    // The arguments are a flat list of names and values in turn, so the loop moves by two and
    // drops a name together with its value.
    auto without = [&](const std::string& name) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < good.size(); i += 2) {
            if (good[i] != name) out.insert(out.end(), {good[i], good[i + 1]});
        }
        return out;
    };
    // Removes the option before appending the new pair, so that the bad value is the only one
    // given and not a duplicate. A name that is not in the good list, such as --verbose, is simply
    // added.
    auto with = [&](std::vector<std::string> extra) {
        auto out = without(extra[0]);
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    };
    // Each case departs from working settings in one option, which ties the message to that
    // option. Several numbers sit just outside their range, such as 65536 for a limit of 65535,
    // and "ops," fails because nothing follows its comma.
    expect_refused_starts(HUSHBOX_DIRECTORY_BIN, {
        {without("--mail-domain"), "missing option: --mail-domain"},
        {without("--tls-key"), "missing option: --tls-key"},
        {without("--signing-key"), "missing option: --signing-key"},
        {with({"--signing-key", (folder.path() / "missing.pem").string()}), "signing key unusable: cannot read"},
        {with({"--signing-key", certs_file("server.key")}), "signing key unusable: "},
        {with({"--signing-key", certs_file("server.crt")}), "is not an Ed25519 private key"},
        {with({"--head-refresh-seconds", "0"}), "--head-refresh-seconds must be a number from 1 to 86400"},
        {with({"--registrations-per-minute", "0"}), "--registrations-per-minute must be a number from 1 to 1000000"},
        {with({"--ordinary-registrations-per-minute", "x"}), "--ordinary-registrations-per-minute must be a number"},
        {with({"--registrations-per-minute-total", "5"}), "unknown option: --registrations-per-minute-total"},
        {with({"--reserved-names", "ops,"}), "--reserved-names must be names from a-z, 0-9, '.' and '-' separated by commas"},
        {with({"--onion-port", "65536"}), "--onion-port must be a number from 0 to 65535"},
        {with({"--mail-domain", "Hushbox.test"}), "--mail-domain must be a lower-case domain name"},
        {with({"--batch-interval-ms", "5"}), "--batch-interval-ms must be a number from 10 to 60000"},
        {with({"--port", "70000"}), "--port must be a number from 0 to 65535"},
        {with({"--tls-cert", certs_file("missing.crt")}), "tls setup failed"},
        {with({"--verbose", "1"}), "unknown option: --verbose"},
    }, folder.path());
}

}  // namespace
}  // namespace hushbox::test
