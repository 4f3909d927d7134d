// What the directory accepts as an address, a registration and its keys, and the leaf bytes it logs.
#include <gtest/gtest.h>

#include "services/common/directory_address.hpp"
#include "services/common/public_keys.hpp"
#include "services/directory/core/recent_count.hpp"
#include "services/directory/core/registration.hpp"
#include "services/directory/core/registration_difficulty.hpp"
#include "services/directory/core/reserved_names.hpp"
#include "tests/services/support/registration_client.hpp"

namespace hushbox::services {
namespace {

using test::ClientKeys;
using test::client_keys;
using test::leaf_bytes;
using test::registration_json;
using test::sign_hex;
using test::solve_registration_pow;

// check_address and check_registration below get this domain, but the addresses in the tables
// spell it out as literals, so a new value here needs the same change there.
const std::string kDomain = "hushbox.test";

// The rows bound the name before the @ at 3 to 63 characters: "ab" fails, "bob" and 63 letters
// pass, 64 letters fail. Dots and hyphens may repeat inside a name, while a leading dot or a
// hyphen at either end is refused. The domain is compared exactly, so capitals or a trailing dot
// in it are refused too.
TEST(Registration, AddressFollowsTheClaimScreensRuleAndTheMailDomain) {
    struct Case {
        std::string address;
        bool valid;
    };
    // Two rows depend on how C++ reads literals. The zero byte needs the explicit length 17 (5
    // bytes up to the @, 12 for the domain), or the string would end after "bo". The name with
    // bytes c3 b6 is split in two literals because the following "b" would otherwise be read as
    // part of the hex escape.
    const Case cases[] = {
        {"bob@hushbox.test", true},
        {"a.b@hushbox.test", true},
        {"a..b@hushbox.test", true},
        {"a-b@hushbox.test", true},
        {"a-.-b@hushbox.test", true},
        {"007@hushbox.test", true},
        {std::string(63, 'x') + "@hushbox.test", true},
        {std::string(64, 'x') + "@hushbox.test", false},
        {"ab@hushbox.test", false},
        {"a_b@hushbox.test", false},
        {"-ab@hushbox.test", false},
        {"ab-@hushbox.test", false},
        {".ab@hushbox.test", false},
        {"Bob@hushbox.test", false},
        {" bob@hushbox.test", false},
        {"bob@HUSHBOX.test", false},
        {"bob@other.test", false},
        {"bob@hushbox.test.", false},
        {"bob@", false},
        {"bob", false},
        {"bob@hushbox.test@hushbox.test", false},
        {std::string("bo\0b@hushbox.test", 17), false},
        {"b\xc3\xb6""b@hushbox.test", false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(check_address(item.address, kDomain).ok(), item.valid) << item.address;
    }
}

// A body whose signature and nonce fit the given members, with one member then changed.
nlohmann::json signed_body(const std::string& address, const ClientKeys& keys, std::uint64_t epoch = 0) {
    // Signature and nonce are both made over this one leaf, which holds the address, both public
    // keys and the epoch. Changing any of these members afterwards therefore leaves a stale
    // signature and a stale nonce in the body.
    const std::string leaf = leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, epoch);
    return nlohmann::json::parse(registration_json(keys.signing_public_hex, keys.ratchet_public_hex, epoch,
                                                   sign_hex(keys.signing_seed, leaf), solve_registration_pow(leaf)));
}

// The body is taken by value, so the caller's copy stays as it was and one good body can serve
// many rows.
nlohmann::json changed(nlohmann::json body, const std::string& member, nlohmann::json value) {
    // A null value stands for "leave the member out". A row can therefore not use this helper to
    // send a member whose JSON value is null.
    if (value.is_null()) {
        body.erase(member);
    } else {
        // Indexing also inserts a member that was absent, which is how the row with "extra" gets
        // its unknown member.
        body[member] = std::move(value);
    }
    return body;
}

// The expected errors also fix the order of the checks. Changing ratchetEpoch from 0 to 1 spoils
// both the signature and the work, yet the row expects the 400 for possession, so the signature
// must be judged before the 422 for work can arise.
TEST(Registration, BodyIsCheckedMemberByMemberThenKeysPossessionAndWork) {
    const std::string address = "bob@hushbox.test";
    const ClientKeys keys = client_keys("bob");
    const ClientKeys other = client_keys("mallory");
    const nlohmann::json good = signed_body(address, keys);
    // These are the same bytes signed_body signs for epoch 0, so a nonce solved or a signature
    // made over them fits the good body.
    const std::string leaf = leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, 0);
    const std::string key_error = "signingPublicKey must be 64 lower-case hexadecimal digits";
    const std::string ratchet_error = "ratchetPublicKey must be 64 lower-case hexadecimal digits";
    // The upper limit is 2^53 - 1, up to which a double holds every whole number exactly. The row
    // with 9007199254740992 is the first value past it.
    const std::string epoch_error = "ratchetEpoch must be a whole number from 0 to 9007199254740991";
    const std::string signature_error = "signature must be 128 lower-case hexadecimal digits";
    const std::string nonce_error = "nonce must be decimal digits without sign or leading zeros";
    const std::string possession_error = "signature is not signingPublicKey's signature of the entry";
    const std::string work_error = "proof of work does not reach 16 leading zero bits";
    // The upper-case text spells the same 64 bytes as the good signature, so a refusal can only
    // come from the rule on letter case and not from a wrong signature.
    const std::string upper_signature = [&] {
        std::string text = good["signature"];
        for (char& c : text) c = static_cast<char>(std::toupper(c));
        return text;
    }();
    struct Case {
        nlohmann::json body;
        int status;  // 0 when accepted
        std::string error;
    };
    // Malformed rows change one member and leave the others well formed, so the expected text
    // names that member. The nonce of 21 digits is one digit longer than the largest unsigned
    // 64-bit number, which has 20.
    const Case cases[] = {
        {good, 0, ""},
        {changed(good, "extra", 1), 0, ""},
        {signed_body(address, keys, 7), 0, ""},
        // Exactly the difficulty is enough; one bit less is not.
        {changed(good, "nonce", solve_registration_pow(leaf, 16, true)), 0, ""},
        {changed(good, "nonce", solve_registration_pow(leaf, 15, true)), 422, work_error},
        {changed(good, "signingPublicKey", nullptr), 400, key_error},
        {changed(good, "signingPublicKey", std::string(64, 'A')), 400, key_error},
        {changed(good, "ratchetPublicKey", keys.ratchet_public_hex.substr(1)), 400, ratchet_error},
        {changed(good, "ratchetPublicKey", 12), 400, ratchet_error},
        {changed(good, "ratchetPublicKey", std::string(63, 'a') + "g"), 400, ratchet_error},
        {changed(good, "ratchetEpoch", nullptr), 400, epoch_error},
        {changed(good, "ratchetEpoch", -1), 400, epoch_error},
        {changed(good, "ratchetEpoch", 1.5), 400, epoch_error},
        {changed(good, "ratchetEpoch", "0"), 400, epoch_error},
        {changed(good, "ratchetEpoch", 9007199254740992u), 400, epoch_error},
        {changed(good, "signature", nullptr), 400, signature_error},
        {changed(good, "signature", upper_signature), 400, signature_error},
        {changed(good, "signature", good["signature"].get<std::string>().substr(2)), 400, signature_error},
        {changed(good, "signature", 0), 400, signature_error},
        {changed(good, "nonce", nullptr), 400, nonce_error},
        {changed(good, "nonce", 5), 400, nonce_error},
        {changed(good, "nonce", ""), 400, nonce_error},
        {changed(good, "nonce", "0" + good["nonce"].get<std::string>()), 400, nonce_error},
        {changed(good, "nonce", "-1"), 400, nonce_error},
        {changed(good, "nonce", "+1"), 400, nonce_error},
        {changed(good, "nonce", std::string(21, '1')), 400, nonce_error},
        // Proof of possession: a signature by another key, or by the right key over other bytes.
        {changed(good, "signature", sign_hex(other.signing_seed, leaf)), 400, possession_error},
        {changed(good, "signingPublicKey", other.signing_public_hex), 400, possession_error},
        {changed(good, "ratchetEpoch", 1), 400, possession_error},
        {changed(good, "ratchetPublicKey", other.ratchet_public_hex), 400, possession_error},
        {changed(good, "signature", sign_hex(keys.signing_seed, leaf + " ")), 400, possession_error},
        {changed(good, "signature", sign_hex(keys.signing_seed, "bob@hushbox.test")), 400, possession_error},
        // The work is bound to the leaf: a nonce found for another address does not carry over.
        {[&] {
             // The body keeps the signature for bob, so possession holds and the check gets as far
             // as the work.
             nlohmann::json body = good;
             // A hash has 16 leading zero bits about once in 65536 tries, so eve's nonce fits
             // bob's leaf only by rare chance. The row relies on that not happening for these
             // keys.
             body["nonce"] = solve_registration_pow(
                 leaf_bytes("eve@hushbox.test", keys.signing_public_hex, keys.ratchet_public_hex, 0));
             return body;
         }(),
         422, work_error},
    };
    for (const Case& item : cases) {
        // The result holds either the accepted leaf or a refusal, and each row must look at the
        // matching alternative. The difficulty of 16 is also the number in work_error, so the two
        // have to change together.
        auto checked = check_registration(address, item.body, 16, kDomain);
        SCOPED_TRACE(item.body.dump());
        if (item.status == 0) {
            // The refusal text after << is evaluated only when the assertion fails, so std::get
            // does not throw for an accepted row. A failed ASSERT leaves the whole test, and the
            // rows after it are not run.
            ASSERT_TRUE(std::holds_alternative<DirectoryLeaf>(checked)) << std::get<RegistrationRefusal>(checked).text;
            const auto& registration = std::get<DirectoryLeaf>(checked);
            EXPECT_EQ(registration.signing_public_key, keys.signing_public_hex);
            // The epoch is compared with the row's own body, since the accepted rows use both 0
            // and 7.
            EXPECT_EQ(registration.ratchet_epoch, item.body["ratchetEpoch"].get<std::uint64_t>());
            // The signature becomes the logged leaf's last member; the nonce never enters it.
            const std::string unsigned_leaf =
                leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, registration.ratchet_epoch);
            // The expected bytes come from the test helper and the actual ones from the parsed
            // registration, so a member lost or altered in parsing shows up here.
            EXPECT_EQ(unsigned_leaf_bytes(registration), unsigned_leaf);
            // The qualified name is the service's function taking a DirectoryLeaf, while the plain
            // leaf_bytes used above is the test helper taking separate members.
            EXPECT_EQ(services::leaf_bytes(registration),
                      test::signed_leaf_bytes(unsigned_leaf, item.body["signature"].get<std::string>()));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RegistrationRefusal>(checked));
        EXPECT_EQ(std::get<RegistrationRefusal>(checked).status, item.status);
        EXPECT_EQ(std::get<RegistrationRefusal>(checked).text, item.error);
        // A refusal for work tells the client how many bits to reach. Malformed members and failed
        // possession carry 0, as more work would not help them.
        EXPECT_EQ(std::get<RegistrationRefusal>(checked).required_bits, item.status == 422 ? 16 : 0);
    }
}

// The same address and keys are checked at difficulties other than 16, so a check that ignored its
// argument and used a fixed number would fail here.
TEST(Registration, ProofOfWorkMustReachTheDifficultyAskedFor) {
    const std::string address = "bob@hushbox.test";
    const ClientKeys keys = client_keys("bob");
    const std::string leaf = leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, 0);
    const nlohmann::json good = signed_body(address, keys);
    for (int bits : {17, 19}) {
        SCOPED_TRACE(bits);
        // The solver is asked for exactly this many bits, so the accepted case sits right on the
        // boundary.
        const auto paid = check_registration(address, changed(good, "nonce", solve_registration_pow(leaf, bits, true)), bits, kDomain);
        EXPECT_TRUE(std::holds_alternative<DirectoryLeaf>(paid));
        // One bit too few has to fail even where it would do at a lower difficulty: at 17, this
        // nonce reaches the 16 bits that the table above accepts.
        const auto short_by_one =
            check_registration(address, changed(good, "nonce", solve_registration_pow(leaf, bits - 1, true)), bits,
                               kDomain);
        ASSERT_TRUE(std::holds_alternative<RegistrationRefusal>(short_by_one));
        const auto& refusal = std::get<RegistrationRefusal>(short_by_one);
        EXPECT_EQ(refusal.status, 422);
        // The refusal names the difficulty asked for, not the bits the nonce reached, so a client
        // can solve again from it.
        EXPECT_EQ(refusal.required_bits, bits);
        EXPECT_EQ(refusal.text, "proof of work does not reach " + std::to_string(bits) + " leading zero bits");
    }
}

// With an ordinary rate of 30 a minute, 30 still costs 16 bits, 31 to 60 cost 17 and 61 to 120
// cost 18: a bit is added as soon as a doubling is exceeded, not when it is reached. 30 * 256 is
// eight doublings and gives 24, and one more registration stays at 24 instead of costing a 25th
// bit.
TEST(Registration, DifficultyRisesOneBitPerDoublingOfTheOrdinaryRateUpToItsBound) {
    const struct {
        std::uint64_t per_minute;
        int bits;
    } cases[] = {
        {0, 16}, {30, 16}, {31, 17}, {60, 17}, {61, 18}, {120, 18}, {121, 19}, {240, 19},
        {30 * 256, 24}, {30 * 256 + 1, 24}, {std::uint64_t{1} << 62, kMaxRegistrationBits},
    };
    for (const auto& item : cases) EXPECT_EQ(registration_bits(item.per_minute, 30), item.bits) << item.per_minute;
    // The second argument is the ordinary rate, so the first step moves with it: 1000 is still
    // ordinary here, and 1001 costs one more bit.
    EXPECT_EQ(registration_bits(1000, 1000), 16);
    EXPECT_EQ(registration_bits(1001, 1000), 17);
}

// Times are passed in and not read from a clock, so the test covers an hour without waiting. The
// calls move forward in time, and each expected sum depends on the additions before it.
TEST(Registration, RecentCountHoldsExactlyTheLastMinute) {
    using namespace std::chrono_literals;
    RecentCount count;
    // The start lies on a whole second, so the additions at 0 and 500 ms share one bucket and
    // leave the minute together.
    const RecentCount::Clock::time_point start{1000s};
    count.add(3, start);
    count.add(2, start + 500ms);
    count.add(4, start + 30s);
    // The sum is 3 + 2 + 4 = 9, and it still holds at 59 seconds because the first bucket is then
    // inside the minute.
    EXPECT_EQ(count.last_minute(start + 30s), 9u);
    EXPECT_EQ(count.last_minute(start + 59s), 9u);
    EXPECT_EQ(count.last_minute(start + 60s), 4u);  // the first second's bucket has left the minute
    // A bucket is reused sixty seconds on, starting from nothing.
    count.add(1, start + 60s);
    // The 4 from second 30 and the new 1 make 5. Had the reused bucket kept its earlier 3 + 2, the
    // sum would be 10.
    EXPECT_EQ(count.last_minute(start + 60s), 5u);
    // By second 91 the bucket of second 30 has left as well, so only the 1 added at second 60
    // remains.
    EXPECT_EQ(count.last_minute(start + 91s), 1u);
    // Nothing was added since second 60, so reading alone has to leave out old buckets and cannot
    // count on a later addition to clear them.
    EXPECT_EQ(count.last_minute(start + 3600s), 0u);
}

// The reserved set joins three sources: built-in names, the first label of the domain ("hushbox")
// and the comma-separated names of the second argument. "Ops" is added with a capital and still
// matches "ops" and "OPS", so case is ignored on both sides.
TEST(Registration, ReservedNamesHoldInEveryLetterCaseWithTheDomainsLabelAndAddedNames) {
    auto reserved = ReservedNames::make("hushbox.test", "Ops,sec.team");
    // The assertion must stop the test here, because the loops below dereference the result.
    ASSERT_TRUE(reserved) << reserved.error();
    for (const char* name : {"admin", "administrator", "postmaster", "abuse", "security", "support", "root",
                             "hostmaster", "webmaster", "noreply", "no-reply", "help", "info", "hushbox", "ops",
                             "sec.team", "ADMIN", "Admin", "HushBox", "OPS", "No-Reply"}) {
        // A name is recognised both in a full address and on its own, so callers may ask with
        // either form.
        EXPECT_TRUE(reserved->holds(std::string(name) + "@hushbox.test")) << name;
        EXPECT_TRUE(reserved->holds(name)) << name;
    }
    // Only whole names match: "admins" and "xadmin" contain a reserved name, "sec" is just a piece
    // of "sec.team", and "test" is the domain's second label. In "@admin" the name before the @ is
    // empty.
    for (const char* address : {"admins@hushbox.test", "bob@hushbox.test", "test@hushbox.test", "sec@hushbox.test",
                                "xadmin@hushbox.test", "@admin", ""}) {
        EXPECT_FALSE(reserved->holds(address)) << address;
    }
    // An empty setting means that no names are added, which differs from the lists below that
    // contain an empty entry.
    EXPECT_TRUE(ReservedNames::make("hushbox.test", ""));
    const std::string too_long(64, 'a');
    // A list that cannot be used makes the whole call fail, so a mistyped setting is reported and
    // not silently shortened. The last row has 64 characters, one more than an address allows.
    for (const std::string& added : std::vector<std::string>{",", "a,", ",a", "a,,b", "a b", "a_b", "ad@min", too_long}) {
        EXPECT_FALSE(ReservedNames::make("hushbox.test", added)) << added;
    }
}

TEST(Registration, SigningKeysMustBePointsOfLargeOrder) {
    // A key can fail in two ways: its bytes decode to no curve point, or they decode to a point of
    // small order. The two are separate because different functions detect them.
    enum Verdict { usable, no_point, small_order };
    struct Case {
        std::string key;
        Verdict verdict;
    };
    // Keys are little-endian y coordinates whose top bit is the sign of x. With p = 2^255 - 19,
    // "ed...7f" is p itself, and "f0...7f" is p + 3. For y = 1 and y = p - 1, x is 0, so setting
    // the sign bit gives the refused "01...80" and "ec...ff".
    const Case cases[] = {
        // RFC 8032 section 7.1, public keys of TEST 1, 2, 3 and SHA(abc).
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", usable},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", usable},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", usable},
        {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", usable},
        // The 14 small-order encodings of the ZIP-215 vectors (noble-curves
        // test/vectors/ed25519/zip215.json @ ef106458): 8 canonical, then 6 non-canonical, which
        // RFC 8032 decoding already refuses.
        {"0100000000000000000000000000000000000000000000000000000000000000", small_order},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", small_order},
        {"0000000000000000000000000000000000000000000000000000000000000000", small_order},
        {"0000000000000000000000000000000000000000000000000000000000000080", small_order},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", small_order},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", small_order},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", small_order},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", small_order},
        {"0100000000000000000000000000000000000000000000000000000000000080", no_point},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", no_point},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", no_point},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", no_point},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", no_point},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", no_point},
        // y = 3 is on the curve, y = 3 + p is its non-canonical form; y = 2 and y = 7 are not.
        {"0300000000000000000000000000000000000000000000000000000000000000", usable},
        {"f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", no_point},
        {"0200000000000000000000000000000000000000000000000000000000000000", no_point},
        {"0700000000000000000000000000000000000000000000000000000000000080", no_point},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", no_point},
    };
    for (const Case& item : cases) {
        const std::string key = from_lower_hex(item.key);
        const bool decodes = decodes_as_ed25519_point(key);
        EXPECT_EQ(decodes, item.verdict != no_point) << item.key;
        // The order is asked only for bytes that decode, since a refused encoding has no point to
        // judge. A caller needs both checks: the small_order rows pass the first one.
        if (decodes) {
            EXPECT_EQ(is_small_order_ed25519(key), item.verdict == small_order) << item.key;
        }
    }
}

// A low-order point makes the X25519 result all zeros whatever the other side's private key is, so
// the shared secret would be no secret.
TEST(Registration, RatchetKeysOfLowOrderAreRefusedInEveryEncoding) {
    struct Case {
        std::string key;
        bool low_order;
    };
    // Unlike Ed25519 decoding, X25519 takes non-canonical values and reduces them modulo p. The
    // rows for p and p + 1 therefore act as 0 and 1, and the check itself has to recognise them.
    const Case cases[] = {
        // u = 0, 1, p - 1, the two of order 8, and p, p + 1 (non-canonical 0 and 1).
        {"0000000000000000000000000000000000000000000000000000000000000000", true},
        {"0100000000000000000000000000000000000000000000000000000000000000", true},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        {"e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", true},
        {"5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157", true},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        // X25519 ignores bit 255, so the same values with it set.
        {"0000000000000000000000000000000000000000000000000000000000000080", true},
        {"0100000000000000000000000000000000000000000000000000000000000080", true},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        {"e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880", true},
        {"5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7", true},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        // The base point, RFC 7748 section 6.1's public keys of Alice and Bob, and u = 2.
        {"0900000000000000000000000000000000000000000000000000000000000000", false},
        {"8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a", false},
        {"de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", false},
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(is_low_order_x25519(from_lower_hex(item.key)), item.low_order) << item.key;
    }
    // Keys a client makes are never refused.
    for (const std::string seed : {"a", "b", "c", "d"}) {
        EXPECT_FALSE(is_low_order_x25519(from_lower_hex(client_keys(seed).ratchet_public_hex))) << seed;
    }
}

TEST(Registration, LeafIsCompactJsonInFixedKeyOrder) {
    // Each long member is filled with its own digit, so two members written in the wrong place
    // change the expected text.
    const DirectoryLeaf entry{"bob@hushbox.test", std::string(64, '1'), std::string(64, '2'), 3, std::string(128, '3')};
    const std::string expected_unsigned = R"({"address":"bob@hushbox.test","signingPublicKey":")" +
                                          std::string(64, '1') + R"(","ratchetPublicKey":")" + std::string(64, '2') +
                                          R"(","ratchetEpoch":3})";
    // The signed form is the unsigned one without its closing brace, followed by the signature:
    // ...:3} becomes ...:3,"signature":"333..."}. The signature cannot be part of the bytes it
    // signs, which is why there are two forms.
    const std::string expected = expected_unsigned.substr(0, expected_unsigned.size() - 1) + R"(,"signature":")" +
                                 std::string(128, '3') + R"("})";
    EXPECT_EQ(unsigned_leaf_bytes(entry), expected_unsigned);
    EXPECT_EQ(services::leaf_bytes(entry), expected);
    // The hash covers the signed form behind a prefix byte of 0x00, so a change in member order or
    // spacing would change the hash of a leaf.
    EXPECT_EQ(leaf_hash(entry), sha256_prefixed(0x00, expected));
    // The canonical forms are what JSON libraries print for these members in this order.
    nlohmann::ordered_json same{{"address", entry.address},
                                {"signingPublicKey", entry.signing_public_key},
                                {"ratchetPublicKey", entry.ratchet_public_key},
                                {"ratchetEpoch", entry.ratchet_epoch}};
    // ordered_json keeps members in the order of insertion, while plain nlohmann::json sorts them
    // by name and would put ratchetEpoch before signingPublicKey. dump() without an indent adds no
    // spaces.
    EXPECT_EQ(same.dump(), expected_unsigned);
    // A new member goes to the end, which is where the signed form has the signature.
    same["signature"] = entry.signature;
    EXPECT_EQ(same.dump(), expected);
}

}  // namespace
}  // namespace hushbox::services
