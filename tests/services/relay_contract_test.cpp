// The relay over real HTTP: delivery with proof of work, framed and padded owner polls, every
// refusal with its JSON body, limits, retention and persistence.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "services/common/bytes.hpp"
#include "services/common/postgres.hpp"
#include "tests/services/support/postgres_database.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

// Rows in the relay's blobs table, whichever database it uses.
std::int64_t stored_blob_rows(const TempFolder& folder) {
    // Reading the table directly shows what is really stored, apart from what the relay chooses to
    // return. A failure gives -1, which no caller can mistake for an empty table.
    if (on_postgresql()) {
        auto db = services::PostgresConnection::connect(database_arguments(folder).at(1), "hushbox_relay");
        EXPECT_TRUE(db) << (db ? "" : db.error());
        // EXPECT_TRUE records a failure but goes on, so this return is needed before the
        // connection is dereferenced.
        if (!db) return -1;
        auto count = (*db)->run("SELECT count(*) FROM blobs");
        EXPECT_TRUE(count) << (count ? "" : count.error());
        return count ? count->integer(0, 0) : -1;
    }
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file instead of failing. A wrong path would then show up in
    // the next expectation, because the new database has no blobs table to select from.
    EXPECT_EQ(sqlite3_open((folder.path() / "data" / "relay.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM blobs", -1, &count, nullptr), SQLITE_OK);
    const std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    // The statement has to be finalized first, since sqlite3_close refuses to close a connection
    // that still has one open.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

class RelayContract : public RelayTest {};

TEST_F(RelayContract, PollReturnsEveryDeliveryFramedAndPaddedInDeliveryOrder) {
    start();
    const std::string token = token_for("alice");
    // The sizes are chosen to land in three different frame sizes. With the 4 bytes in front of
    // each blob they need 9, 1504 and 5007 bytes, which are padded to 1024, 2048 and 8192.
    const std::vector<std::string> blobs = {"short", std::string(1500, 'm'), std::string(5000, '\x01') + "end"};
    for (const auto& blob : blobs) {
        auto delivered = deliver(*client, token, blob);
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->status, 200);
        EXPECT_EQ(json_of(delivered), nlohmann::json({{"delivered", true}}));
    }
    ASSERT_EQ(deliver(*client, token_for("bob"), "for bob")->status, 200);

    const std::vector<std::size_t> bucket = {1024, 2048, 8192};
    for (int round = 0; round < 2; ++round) {  // polling does not remove anything
        auto frames = poll_frames(*client, owner_for("alice"));
        // The loop below indexes bucket and blobs by frame number, so a wrong count has to end the
        // test first.
        ASSERT_EQ(frames.size(), blobs.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), bucket[i]);
            EXPECT_EQ(unframe(frames[i]), blobs[i]);
            // From the end of the blob, at offset 4 plus its size, the frame may hold nothing but
            // zero bytes.
            EXPECT_EQ(frames[i].find_first_not_of('\0', 4 + blobs[i].size()), std::string::npos);
        }
    }
    auto bob = poll_frames(*client, owner_for("bob"));
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(unframe(bob[0]), "for bob");
    const auto nobody = owner_for("nobody");
    // A mailbox that was never delivered to answers with an empty list and a null next, not with
    // an error.
    EXPECT_EQ(json_of(client->Post("/v1/relay/poll", poll_body(nobody, fetch_relay_key(*client), "").dump(), "application/json")),
              nlohmann::json({{"blobs", nlohmann::json::array()}, {"next", nullptr}}));
}

TEST_F(RelayContract, RefusalsHaveTheirStatusAndAJsonErrorBody) {
    start({"--max-blob-bytes", "4096"});
    const std::string token = token_for("carol");
    const std::string blob = "sealed";
    const std::string nonce = solve_pow(token, blob, 16);
    const std::string fifteen_bits = solve_pow(token, blob, 15, true);
    // One byte over the limit set above. As Base64 it takes 5464 characters, which still fits a
    // request body, so the blob limit answers and not the body limit.
    const std::string large(4097, 'x');
    const std::string token_error = "token must be 64 lower-case hexadecimal digits";
    // Some rows show which check comes first. The large blob carries the unsolved nonce "0" and
    // still gets 413 for its size, and 8000 spaces get 413 although they are no JSON either. The
    // Base64 row is a raw string, so its \n reaches the relay as a JSON escape and becomes a line
    // break inside the blob.
    expect_refusals(*client, {
        {"POST", "/v1/relay/deliver", "nonsense", 400, "body is not a JSON object"},
        {"POST", "/v1/relay/deliver", delivery_body(token.substr(2), blob, nonce), 400, token_error},
        {"POST", "/v1/relay/deliver", delivery_body(services::to_hex(std::string(32, '\xab')).replace(0, 1, "A"), blob, nonce),
         400, token_error},
        {"POST", "/v1/relay/deliver", delivery_body(token, blob, "0" + nonce), 400,
         "nonce must be decimal digits without sign or leading zeros"},
        {"POST", "/v1/relay/deliver", R"({"token":")" + token + R"(","blob":"c2VhbGVk\n","nonce":")" + nonce + "\"}", 400,
         "blob must be non-empty standard Base64 text"},
        {"POST", "/v1/relay/deliver", delivery_body(token, large, "0"), 413, "blob is larger than 4096 bytes"},
        {"POST", "/v1/relay/deliver", std::string(8000, ' '), 413, "request body too large"},
        {"GET", "/v1/relay/deliver", "", 404, "not found"},
        {"GET", "/v1/relay/poll/", "", 404, "not found"},
    }, "");
    // A proof that falls short also names the bits it needs.
    auto short_proof = client->Post("/v1/relay/deliver", delivery_body(token, blob, fifteen_bits), "application/json");
    ASSERT_TRUE(short_proof);
    EXPECT_EQ(short_proof->status, 422);
    EXPECT_EQ(json_of(short_proof), nlohmann::json({{"error", "proof of work does not reach 16 leading zero bits"}, {"bits", 16}}));
    // A refused delivery must leave nothing in the mailbox.
    EXPECT_TRUE(poll_frames(*client, owner_for("carol")).empty());
    // The same token and blob pass with the full proof, so the refusals above came from the
    // changed parts and did not block the mailbox.
    EXPECT_EQ(client->Post("/v1/relay/deliver", delivery_body(token, blob, nonce), "application/json")->status, 200);
}

// No answer of the relay may be kept by a web view's cache: neither its successes nor its refusals,
// nor what the HTTP layer answers itself.
TEST_F(RelayContract, EveryAnswerForbidsStoringIt) {
    start({"--max-blob-bytes", "4096"});
    const auto owner = owner_for("uncached");
    // Owner requests carry the relay's current key. The row that sends the hash of "old" in its
    // place expects 403.
    const std::string key = fetch_relay_key(*client);
    // The rows mix successes, refusals by the handlers, an unknown path and an oversized body,
    // because those answers can be produced in different places and each has to carry the header.
    const struct {
        std::string method;
        std::string path;
        std::string body;
        int status;
    } requests[] = {
        {"GET", "/v1/relay/challenge", "", 200},
        {"GET", "/v1/relay/difficulty?size=100", "", 200},
        {"GET", "/v1/relay/difficulty?size=0", "", 400},
        {"POST", "/v1/relay/deliver", delivery_body(owner.token, "kept", solve_pow(owner.token, "kept", 16)), 200},
        {"POST", "/v1/relay/deliver", delivery_body(owner.token, "weak", solve_pow(owner.token, "weak", 15, true)), 422},
        {"POST", "/v1/relay/poll", poll_body(owner, key, "").dump(), 200},
        {"POST", "/v1/relay/poll", poll_body(owner, services::to_hex(services::sha256("old")), "").dump(), 403},
        {"POST", "/v1/relay/delete", delete_body(owner, key, {}).dump(), 200},
        {"POST", "/v1/relay/delete", "[]", 400},
        {"GET", "/v1/relay/poll/" + owner.token, "", 404},
        {"POST", "/v1/relay/deliver", std::string(8000, ' '), 413},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.path);
        auto result = request.method == "POST" ? client->Post(request.path, request.body, "application/json")
                                               : client->Get(request.path);
        // The result is empty when no HTTP answer arrived, and it has to be checked before it is
        // dereferenced.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, request.status);
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    }
}

TEST_F(RelayContract, SpaceAndRateLimitsRefuseWithoutStoring) {
    // Frames of these blobs take 1024 bytes each.
    start({"--mailbox-max-bytes", "3000", "--store-max-bytes", "5000", "--mailbox-deliveries-per-minute", "4"});
    struct Step {
        std::string mailbox;
        int status;
        std::string error;
    };
    // Mailbox "a" holds 2048 bytes after two blobs, and a third would make 3072, over its 3000.
    // Two blobs for "b" bring the store to 4096, so one for "c" would make 5120, over the total of
    // 5000, although its own mailbox is empty.
    const Step steps[] = {
        {"a", 200, ""}, {"a", 200, ""}, {"a", 507, "mailbox is full"},
        {"b", 200, ""}, {"b", 200, ""}, {"c", 507, "relay storage is full"},
    };
    int n = 0;
    for (const Step& step : steps) {
        // The number goes up for refused steps as well. The two blobs stored for "a" are therefore
        // "blob 0" and "blob 1", the payloads deleted further down.
        auto result = deliver(*client, token_for(step.mailbox), "blob " + std::to_string(n++));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, step.status) << step.mailbox;
        if (step.status != 200) {
            EXPECT_EQ(json_of(result), nlohmann::json({{"error", step.error}}));
        }
    }
    EXPECT_EQ(poll_frames(*client, owner_for("a")).size(), 2u);
    EXPECT_EQ(poll_frames(*client, owner_for("c")).size(), 0u);

    // Mailbox "a" has stored 2 of its 4 deliveries this minute; refusals for space count nothing.
    EXPECT_EQ(deliver(*client, token_for("a"), "again")->status, 507);
    // Deleting frees the space but does not give back deliveries: "third" and "fourth" bring the
    // count of "a" to 4.
    ASSERT_EQ(delete_payloads(*client, owner_for("a"), {"blob 0", "blob 1"}), 2);
    EXPECT_EQ(deliver(*client, token_for("a"), "third")->status, 200);
    EXPECT_EQ(deliver(*client, token_for("a"), "fourth")->status, 200);
    // Mailbox "a" is again too full for another frame, so the 429 shows that the rate limit
    // answers before the space limit. The deliveries to "a" have to fall within one minute for
    // this to hold.
    auto limited = deliver(*client, token_for("a"), "and again");
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(json_of(limited), nlohmann::json({{"error", "too many deliveries to this mailbox; try again later"}}));
}

TEST_F(RelayContract, BlobsExpireAfterTheRetentionPeriodAndLeaveTheDisk) {
    start({"--retention-seconds", "1"});
    const std::string token = token_for("dave");
    ASSERT_EQ(deliver(*client, token, "short-lived")->status, 200);
    // This poll has to reach the relay within the one second of retention, so nothing slow should
    // be put between it and the delivery.
    EXPECT_EQ(poll_frames(*client, owner_for("dave")).size(), 1u);
    // The wait is 1.5 seconds longer than the retention period, which leaves the relay time to
    // remove the row.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(poll_frames(*client, owner_for("dave")).empty());

    // An empty poll could also come from expired rows being filtered out, so the table itself is
    // counted.
    EXPECT_EQ(stored_blob_rows(folder), 0);
}

TEST_F(RelayContract, StoredBlobsSurviveARestart) {
    start();
    const std::string token = token_for("erin");
    ASSERT_EQ(deliver(*client, token, "first")->status, 200);
    ASSERT_EQ(deliver(*client, token, "second")->status, 200);
    // The relay has to end with exit status 0 before the second start opens the same data.
    EXPECT_EQ(relay->stop(), 0);
    start();
    ASSERT_EQ(deliver(*client, token, "third")->status, 200);
    auto frames = poll_frames(*client, owner_for("erin"));
    // A blob delivered after the restart has to come after the older two, so the delivery order
    // must continue from what is stored and not begin again.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(unframe(frames[0]), "first");
    EXPECT_EQ(unframe(frames[1]), "second");
    EXPECT_EQ(unframe(frames[2]), "third");
}

// A client that waits for "100 Continue" before its body gets it as soon as its head is in, and
// requests sent back to back on one connection are answered in order.
TEST_F(RelayContract, ContinueComesBeforeTheBodyAndPipelinedRequestsAreAnsweredInOrder) {
    // The test writes to a plain socket because it has to hold the body back until the interim
    // answer arrives, and then send two requests without waiting in between.
    start();
    const std::string token = token_for("continue");
    const std::string body = delivery_body(token, "after continue", solve_pow(token, "after continue", 16));
    const std::string poll = poll_body(owner_for("continue"), fetch_relay_key(*client), "").dump();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(relay->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After 10 seconds without data recv fails, which ends the reading loops if the relay stays
    // silent.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // An ASSERT inside a lambda leaves only the lambda, so the test goes on after a failed send.
    // MSG_NOSIGNAL turns a connection closed by the relay into an error instead of a signal that
    // would end the test process.
    const auto send_text = [fd](const std::string& text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    };
    std::string answer;
    // Each call appends at most one chunk to the answer and returns false on close, error or
    // timeout. Callers repeat it, since one answer may arrive in several pieces.
    const auto receive = [fd, &answer] {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    };

    // Only the head is sent, with the length of a body still to come. A relay that waited for the
    // body first would leave the loop below to time out with an empty answer.
    send_text("POST /v1/relay/deliver HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    while (answer.find("\r\n\r\n") == std::string::npos && receive()) {
    }
    // rfind with position 0 matches only at the start, so nothing may come before the interim
    // answer.
    EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << answer;
    // The rest of the first request and the whole second one go out in a single send. "Connection:
    // close" on the second asks the relay to close after answering it, which ends the next loop
    // without the timeout.
    send_text(body + "POST /v1/relay/poll HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
              "Content-Length: " + std::to_string(poll.size()) + "\r\n\r\n" + poll);
    while (receive()) {
    }
    close(fd);
    // The answers are told apart by their JSON bodies, and their positions in the received text
    // give the order.
    const auto delivered = answer.find("{\"delivered\":true}");
    const auto polled = answer.find("{\"blobs\":[");
    ASSERT_NE(delivered, std::string::npos) << answer;
    ASSERT_NE(polled, std::string::npos) << answer;
    EXPECT_LT(delivered, polled);
    EXPECT_EQ(poll_frames(*client, owner_for("continue")).size(), 1u);
}

// No relay is started through the fixture, because these command lines must be refused before the
// service runs.
TEST(RelayCommandLine, RefusesMissingOrMalformedSettings) {
    TempFolder folder;
    const std::string data = (folder.path() / "data").string();
    // Most rows give a valid data folder, so the refusal is due to the other setting alone. A
    // value of "1k" shows that unit suffixes are not read, and a repeated option is refused even
    // when both values are equal.
    expect_refused_starts(HUSHBOX_RELAY_BIN, {
        {{}, "--database or --data-dir is required"},
        {{"--database", "mysql://relay"}, "--database must be sqlite:PATH or a postgresql:// URI"},
        {{"--data-dir", data, "--retention-seconds", "0"}, "--retention-seconds must be a number from 1 to 31536000"},
        {{"--data-dir", data, "--max-blob-bytes", "1k"}, "--max-blob-bytes must be a number"},
        {{"--data-dir", data, "--threads", "0"}, "--threads must be a number from 1 to 512"},
        {{"--data-dir", data, "--data-dir", data}, "repeated option: --data-dir"},
        {{"--data-dir"}, "missing value for --data-dir"},
    }, folder.path());
}

}  // namespace
}  // namespace hushbox::test
