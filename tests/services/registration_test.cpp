// What the directory accepts as an address and a registration, and the leaf bytes it logs.
#include <gtest/gtest.h>

#include "services/directory/registration.hpp"

namespace hushbox::services {
namespace {

const std::string kDomain = "hushbox.test";
const std::string kKey(64, 'a');

TEST(Registration, AddressFollowsTheClaimScreensRuleAndTheMailDomain) {
    struct Case {
        std::string address;
        bool valid;
    };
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

TEST(Registration, BodyNeedsTwoHexKeysAndAWholeEpoch) {
    struct Case {
        nlohmann::json body;
        std::string error;  // empty when accepted
    };
    const std::string upper(64, 'A');
    const Case cases[] = {
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", 0}}, ""},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", 7}, {"extra", 1}}, ""},
        {{{"ratchetPublicKey", kKey}, {"ratchetEpoch", 0}}, "signingPublicKey must be 64 lower-case hexadecimal digits"},
        {{{"signingPublicKey", upper}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", 0}},
         "signingPublicKey must be 64 lower-case hexadecimal digits"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey.substr(1)}, {"ratchetEpoch", 0}},
         "ratchetPublicKey must be 64 lower-case hexadecimal digits"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", 12}, {"ratchetEpoch", 0}},
         "ratchetPublicKey must be 64 lower-case hexadecimal digits"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", std::string(63, 'a') + "g"}, {"ratchetEpoch", 0}},
         "ratchetPublicKey must be 64 lower-case hexadecimal digits"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}}, "ratchetEpoch must be a whole number from 0 to 9007199254740991"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", -1}},
         "ratchetEpoch must be a whole number from 0 to 9007199254740991"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", 1.5}},
         "ratchetEpoch must be a whole number from 0 to 9007199254740991"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", "0"}},
         "ratchetEpoch must be a whole number from 0 to 9007199254740991"},
        {{{"signingPublicKey", kKey}, {"ratchetPublicKey", kKey}, {"ratchetEpoch", 9007199254740992u}},
         "ratchetEpoch must be a whole number from 0 to 9007199254740991"},
    };
    for (const Case& item : cases) {
        auto parsed = parse_registration("bob@hushbox.test", item.body);
        EXPECT_EQ(parsed.ok() ? std::string() : parsed.error(), item.error) << item.body.dump();
    }
}

TEST(Registration, LeafIsCompactJsonInFixedKeyOrder) {
    const Registration entry{"bob@hushbox.test", std::string(64, '1'), std::string(64, '2'), 3};
    const std::string expected = R"({"address":"bob@hushbox.test","signingPublicKey":")" + std::string(64, '1') +
                                 R"(","ratchetPublicKey":")" + std::string(64, '2') + R"(","ratchetEpoch":3})";
    EXPECT_EQ(canonical_leaf(entry), expected);
    EXPECT_EQ(leaf_hash(entry), sha256_prefixed(0x00, expected));
    // The canonical form is what JSON libraries print for these members in this order.
    nlohmann::ordered_json same{{"address", entry.address},
                                {"signingPublicKey", entry.signing_public_key},
                                {"ratchetPublicKey", entry.ratchet_public_key},
                                {"ratchetEpoch", entry.ratchet_epoch}};
    EXPECT_EQ(same.dump(), expected);
}

}  // namespace
}  // namespace hushbox::services
