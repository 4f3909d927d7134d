// Day keys in the directory over real HTTPS: every refusal of an upload with its status and
// text, the generations a restore moves through, lookups, and the forgetting of past days.
#include <sqlite3.h>

#include <optional>
#include <stdexcept>

#include "services/common/postgres.hpp"
#include "tests/services/support/day_key_client.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

const std::string kAlice = "alice@" + kMailDomain;
const std::string kBob = "bob@" + kMailDomain;

std::string day_keys_path(const std::string& address) { return entry_path(address) + "/day-keys"; }
std::string day_key_path(const std::string& address, std::int64_t day) {
    return day_keys_path(address) + "/" + date_text(day);
}

nlohmann::ordered_json keys_of(std::initializer_list<nlohmann::ordered_json> keys) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& key : keys) array.push_back(key);
    return array;
}

// Runs SQL on the directory's store behind its back, in whichever database it keeps it.
void run_on_store(const TempFolder& folder, const std::string& sql) {
    if (on_postgresql()) {
        auto store = services::PostgresConnection::connect(database_arguments(folder).at(1), "hushbox_directory");
        ASSERT_TRUE(store) << store.error();
        auto done = (*store)->run(sql);
        EXPECT_TRUE(done) << (done ? "" : done.error());
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() / "data" / "directory.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The one number a query answers.
std::int64_t count_on_store(const TempFolder& folder, const std::string& sql) {
    if (on_postgresql()) {
        auto store = services::PostgresConnection::connect(database_arguments(folder).at(1), "hushbox_directory");
        if (!store) throw std::runtime_error(store.error());
        auto rows = (*store)->run(sql);
        if (!rows) throw std::runtime_error(rows.error());
        return rows->integer(0, 0);
    }
    sqlite3* db = nullptr;
    sqlite3_open((folder.path() / "data" / "directory.sqlite3").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    std::int64_t count = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

nlohmann::json refusal_body(const std::string& text, std::optional<std::uint32_t> highest) {
    nlohmann::json body = {{"error", text}};
    if (highest) body["highest"] = *highest;
    return body;
}

class DirectoryDayKeys : public ::testing::Test {
protected:
    void SetUp() override {
        directory.start();
        ASSERT_TRUE(directory.running());
        client = directory_client(directory.port(), certs_file("ca.crt"));
        for (const auto& [address, seed] : {std::pair{kAlice, "alice"}, std::pair{kBob, "bob"}}) {
            auto registered = client->Post(entry_path(address), registration_body(address, seed), "application/json");
            ASSERT_TRUE(registered);
            ASSERT_EQ(registered->status, 200) << registered->body;
        }
    }

    // A day key of alice's, signed by her registered key, with a key of its own for each seed.
    nlohmann::ordered_json alice_key(std::int64_t day, std::uint32_t generation, const std::string& seed = "") {
        return signed_day_key(kAlice, alice.signing_seed, day, generation,
                              ratchet_public_hex("alice day " + std::to_string(day) + " " +
                                                 std::to_string(generation) + seed));
    }

    httplib::Result put(const std::string& address, const std::string& body) {
        return client->Put(day_keys_path(address), body, "application/json");
    }

    void expect_stored(const std::string& address, const nlohmann::ordered_json& keys) {
        auto answer = put(address, keys.dump());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
        EXPECT_EQ(json_of(answer), nlohmann::json({{"stored", keys.size()}}));
    }

    // A refusal of the generation also names the address's highest one; no other refusal does.
    void expect_refused(const nlohmann::ordered_json& keys, int status, const std::string& text,
                        std::optional<std::uint32_t> highest = std::nullopt) {
        auto answer = put(kAlice, keys.dump());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status) << answer->body;
        EXPECT_EQ(json_of(answer), refusal_body(text, highest));
    }

    // The day's key as served, or nothing on 404.
    std::optional<nlohmann::json> served(const std::string& address, std::int64_t day) {
        auto answer = client->Get(day_key_path(address, day));
        if (!answer) {
            ADD_FAILURE() << "no answer";
            return std::nullopt;
        }
        if (answer->status == 404) return std::nullopt;
        EXPECT_EQ(answer->status, 200) << answer->body;
        return json_of(answer);
    }

    TempFolder folder;
    ServiceProcess directory{HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path()};
    std::unique_ptr<httplib::SSLClient> client;
    const ClientKeys alice = client_keys("alice");
    const std::int64_t today = utc_today();
};

TEST_F(DirectoryDayKeys, RefusalsHaveTheirStatusAndText) {
    const ClientKeys bob = client_keys("bob");
    auto tampered = alice_key(today, 0);
    std::string signature = tampered["signature"];
    signature[0] = signature[0] == '0' ? '1' : '0';
    tampered["signature"] = signature;
    auto with = [&](const char* member, const nlohmann::ordered_json& value) {
        auto key = alice_key(today + 1, 0);
        key[member] = value;
        return key;
    };
    auto without = [&](const char* member) {
        auto key = alice_key(today + 1, 0);
        key.erase(member);
        return key;
    };
    auto extra = alice_key(today + 1, 0);
    extra["epoch"] = 0;
    nlohmann::ordered_json too_many = nlohmann::ordered_json::array();
    for (int day = 0; day <= 32; ++day) too_many.push_back(alice_key(today + (day % 31), 0, std::to_string(day)));
    const std::string shape = "body must be a JSON array of 1 to 32 day keys";
    const std::string member_shape = "a day key has members other than address, day, generation, ratchetPublicKey and signature";
    const std::string day_form = "day must be a real date written YYYY-MM-DD";
    const std::string hex64 = "ratchetPublicKey must be 64 lower-case hexadecimal digits";
    const std::string out_of_range = "day must be from today (UTC) to 31 days ahead";
    const std::string not_signed = "signature is not the registered signing key's signature of the day key";

    const struct {
        const char* name;
        std::string body;
        int status;
        std::string text;
        std::optional<std::uint32_t> highest = std::nullopt;
    } cases[] = {
        {"bad signature", keys_of({tampered}).dump(), 403, not_signed},
        {"signed by another address's key",
         keys_of({signed_day_key(kAlice, bob.signing_seed, today, 0, ratchet_public_hex("x"))}).dump(), 403, not_signed},
        {"another address in the body",
         keys_of({signed_day_key(kBob, bob.signing_seed, today, 0, ratchet_public_hex("x"))}).dump(), 400,
         "address of a day key must be the address in the path"},
        {"unreal day", keys_of({with("day", "2027-02-30")}).dump(), 400, day_form},
        {"day in another form", keys_of({with("day", date_text(today).substr(0, 8) + "1")}).dump(), 400, day_form},
        {"day not a text", keys_of({with("day", today)}).dump(), 400, day_form},
        {"past day", keys_of({alice_key(today - 1, 0)}).dump(), 422, out_of_range},
        {"32 days ahead", keys_of({alice_key(today + 32, 0)}).dump(), 422, out_of_range},
        {"low-order key", keys_of({signed_day_key(kAlice, alice.signing_seed, today, 0, std::string(64, '0'))}).dump(),
         422, "ratchetPublicKey is an X25519 key of low order"},
        {"low-order key one",
         keys_of({signed_day_key(kAlice, alice.signing_seed, today, 0, "01" + std::string(62, '0'))}).dump(), 422,
         "ratchetPublicKey is an X25519 key of low order"},
        {"not JSON", "[{", 400, shape},
        {"an object", alice_key(today, 0).dump(), 400, shape},
        {"empty", "[]", 400, shape},
        {"deeply nested", std::string(10000, '[') + std::string(10000, ']'), 400, shape},
        {"too many keys", too_many.dump(), 400, shape},
        {"not an object", "[1]", 400, "each day key must be a JSON object"},
        {"no signature", keys_of({without("signature")}).dump(), 400, "a day key has no signature"},
        {"no generation", keys_of({without("generation")}).dump(), 400, "a day key has no generation"},
        {"extra member", keys_of({extra}).dump(), 400, member_shape},
        {"negative generation", keys_of({with("generation", -1)}).dump(), 400,
         "generation must be a whole number from 0 to 2147483647"},
        {"generation 2^31", keys_of({with("generation", 2147483648u)}).dump(), 400,
         "generation must be a whole number from 0 to 2147483647"},
        {"fractional generation", keys_of({with("generation", 0.5)}).dump(), 400,
         "generation must be a whole number from 0 to 2147483647"},
        {"upper-case key", keys_of({with("ratchetPublicKey", std::string(64, 'A'))}).dump(), 400, hex64},
        {"short key", keys_of({with("ratchetPublicKey", "abcd")}).dump(), 400, hex64},
        {"short signature", keys_of({with("signature", "00")}).dump(), 400,
         "signature must be 128 lower-case hexadecimal digits"},
        {"two generations", keys_of({alice_key(today, 0), alice_key(today + 1, 1)}).dump(), 400,
         "all day keys of an upload must have one generation"},
        {"one day twice", keys_of({alice_key(today, 0), alice_key(today, 0, "again")}).dump(), 400,
         "each day may appear once in an upload"},
        // An address that never uploaded counts as at generation 0.
        {"generation 2 first", keys_of({alice_key(today, 2)}).dump(), 409,
         "generation must be the address's highest generation or the one after it", 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto answer = put(kAlice, item.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, item.status) << answer->body;
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(json_of(answer), refusal_body(item.text, item.highest));
    }
    const std::string good = keys_of({alice_key(today, 0)}).dump();
    auto unknown = put("nobody@" + kMailDomain, good);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(json_of(unknown), nlohmann::json({{"error", "address is not in the directory"}}));
    auto bad_address = put("Upper@" + kMailDomain, good);
    ASSERT_TRUE(bad_address);
    EXPECT_EQ(bad_address->status, 400);
    // A registration keeps its own bound below the day keys' one.
    auto long_registration = client->Post(entry_path("new@" + kMailDomain), std::string(5000, ' '), "application/json");
    ASSERT_TRUE(long_registration);
    EXPECT_EQ(long_registration->status, 413);
    EXPECT_EQ(json_of(long_registration), nlohmann::json({{"error", "request body too large"}}));

    // None of the refused uploads left anything: generation 0 still starts.
    for (std::int64_t day = today; day <= today + 31; ++day) EXPECT_FALSE(served(kAlice, day)) << date_text(day);
    expect_stored(kAlice, keys_of({alice_key(today, 0)}));
}

TEST_F(DirectoryDayKeys, GenerationsMoveUpByOneAndAHigherOneReplacesTheDaysAhead) {
    nlohmann::ordered_json month = nlohmann::ordered_json::array();
    for (std::int64_t day = today; day <= today + 31; ++day) month.push_back(alice_key(day, 0));
    expect_stored(kAlice, month);
    for (std::int64_t day : {today, today + 15, today + 31}) EXPECT_EQ(served(kAlice, day), month[day - today]);
    EXPECT_FALSE(served(kBob, today));

    const std::string day_taken = "a day is already published with another key at this generation";
    const std::string generation_refused = "generation must be the address's highest generation or the one after it";
    // The same generation may not change a published day, even alongside a new one, and leaves nothing then.
    expect_refused(keys_of({alice_key(today + 3, 0, "other")}), 409, day_taken);
    // The very same keys again are a retry.
    expect_stored(kAlice, keys_of({month[2], month[3]}));
    EXPECT_EQ(served(kAlice, today + 3), month[3]);

    // A restore: generation 1 replaces every day ahead, also those it does not publish.
    const auto restored = keys_of({alice_key(today, 1), alice_key(today + 1, 1)});
    expect_stored(kAlice, restored);
    EXPECT_EQ(served(kAlice, today), restored[0]);
    EXPECT_EQ(served(kAlice, today + 1), restored[1]);
    EXPECT_FALSE(served(kAlice, today + 2));
    EXPECT_FALSE(served(kAlice, today + 31));
    // The old device is shut out, both on new days and on replaced ones.
    expect_refused(keys_of({alice_key(today + 5, 0)}), 409, generation_refused, 1);
    expect_refused(keys_of({month[0]}), 409, generation_refused, 1);
    expect_refused(keys_of({alice_key(today + 5, 3)}), 409, generation_refused, 1);
    // An upload is whole or nothing: a new day beside a changed one is not kept.
    expect_refused(keys_of({alice_key(today + 4, 1), alice_key(today + 1, 1, "other")}), 409, day_taken);
    EXPECT_FALSE(served(kAlice, today + 4));
    expect_stored(kAlice, keys_of({alice_key(today + 4, 1)}));
    EXPECT_EQ(served(kAlice, today + 4), alice_key(today + 4, 1));

    // An address that never published may start at generation 1: a restore before any upload.
    const ClientKeys bob = client_keys("bob");
    expect_stored(kBob, keys_of({signed_day_key(kBob, bob.signing_seed, today, 1, ratchet_public_hex("bob 1"))}));
    auto lower = put(kBob, keys_of({signed_day_key(kBob, bob.signing_seed, today + 1, 0, ratchet_public_hex("b0"))}).dump());
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->status, 409);
    EXPECT_EQ(json_of(lower), refusal_body(generation_refused, 1));
}

TEST_F(DirectoryDayKeys, ARestoringDeviceLearnsTheHighestGenerationFromTheRefusal) {
    // Two restores since the first device: the highest is 2, which today's key no longer shows.
    expect_stored(kAlice, keys_of({alice_key(today, 0)}));
    expect_stored(kAlice, keys_of({alice_key(today + 1, 1)}));
    expect_stored(kAlice, keys_of({alice_key(today + 2, 2)}));
    EXPECT_FALSE(served(kAlice, today));

    // A guess from the missing key of today (none: generation 1) is refused with the highest,
    // the one after it is taken and shuts out the generation before.
    const std::string generation_refused = "generation must be the address's highest generation or the one after it";
    expect_refused(keys_of({alice_key(today, 1)}), 409, generation_refused, 2);
    expect_stored(kAlice, keys_of({alice_key(today, 3), alice_key(today + 1, 3)}));
    EXPECT_EQ(served(kAlice, today), alice_key(today, 3));
    EXPECT_FALSE(served(kAlice, today + 2));
    expect_refused(keys_of({alice_key(today + 2, 2)}), 409, generation_refused, 3);
    expect_refused(keys_of({alice_key(today + 2, 5)}), 409, generation_refused, 3);
}

TEST_F(DirectoryDayKeys, LookupsAnswerStoredDaysAndNeverDaysLongPast) {
    auto malformed = client->Get(day_keys_path(kAlice) + "/2027-13-01");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
    EXPECT_EQ(json_of(malformed), nlohmann::json({{"error", "day must be a real date written YYYY-MM-DD"}}));
    auto missing = client->Get(day_key_path(kAlice, today));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(json_of(missing), nlohmann::json({{"error", "no day key for this address and day"}}));

    // Days the directory kept before they passed: 8 days past is still answered, 9 never, and
    // the forgetting at start deletes the older one.
    const auto kept = alice_key(today - 8, 0);
    const auto forgotten = alice_key(today - 9, 0);
    for (const auto& [day, key] : {std::pair{today - 8, kept}, std::pair{today - 9, forgotten}}) {
        run_on_store(folder, "INSERT INTO day_keys (address, day, generation, ratchet_public_key, signature) VALUES ('" +
                                 kAlice + "', " + std::to_string(day) + ", 0, '" +
                                 key["ratchetPublicKey"].get<std::string>() + "', '" +
                                 key["signature"].get<std::string>() + "')");
    }
    EXPECT_EQ(served(kAlice, today - 8), kept);
    EXPECT_FALSE(served(kAlice, today - 9));
    directory.stop();
    directory.start();
    ASSERT_TRUE(directory.running());
    client = directory_client(directory.port(), certs_file("ca.crt"));
    EXPECT_EQ(served(kAlice, today - 8), kept);
    EXPECT_EQ(count_on_store(folder, "SELECT count(*) FROM day_keys WHERE day = " + std::to_string(today - 9)), 0);
    EXPECT_EQ(count_on_store(folder, "SELECT count(*) FROM day_keys WHERE day = " + std::to_string(today - 8)), 1);
}

}  // namespace
}  // namespace hushbox::test
