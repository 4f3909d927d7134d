// The rules every auditor applies to one leaf of the directory's log, through read_leaf.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "services/common/directory_leaf.hpp"
#include "tests/services/support/registration_client.hpp"

namespace hushbox::services {
namespace {

using test::ClientKeys;
using test::client_keys;
using test::sign_hex;
using test::signed_leaf_bytes;

// Builds leaves as raw JSON text, signs them with test keys and checks which fault, if any,
// read_leaf reports for each. unsigned_leaf writes the text, day_keys_leaf can extend it, and
// owner_leaf signs precisely those bytes, so a malformed leaf can still carry a valid signature.
// The table test feeds accepted and refused leaves through one loop, while the later tests cover
// the two byte forms, the length bound and the fault texts. Expected bytes are put together here
// and not by the serializer, so an error in the serializer cannot hide itself.
const std::string kDomain = "hushbox.test";
// This and the next two constants are 64 hex digits long (2 + 62 here), the same length as a real
// key. A leaf holding one of them therefore passes the form rules and is refused by a key rule
// instead.
const std::string kNotAPoint = "02" + std::string(62, '0');
const std::string kSmallOrder = "01" + std::string(62, '0');
const std::string kLowOrderRatchet = std::string(64, '0');

// The unsigned leaf written by hand, independently of the code under test.
std::string unsigned_leaf(const std::string& address, const std::string& signing_hex, const std::string& ratchet_hex,
                          const std::string& epoch = "0") {
    // Address and epoch are pasted in without escaping or conversion. That is what lets a case
    // carry an epoch such as 07, -0 or a quoted "0", or a raw NUL in the address, none of which a
    // number type or a JSON writer would produce.
    return R"({"address":")" + address + R"(","signingPublicKey":")" + signing_hex + R"(","ratchetPublicKey":")" +
           ratchet_hex + R"(","ratchetEpoch":)" + epoch + "}";
}

// The same with the flag of an identity that publishes day keys, right after the epoch.
std::string day_keys_leaf(const std::string& unsigned_bytes, const std::string& flag = "true") {
    // Cuts the last character, which must be the closing brace, and puts it back after the flag:
    // {..."ratchetEpoch":0} becomes {..."ratchetEpoch":0,"dayKeys":true}. The flag is raw text
    // too, so 1 or a quoted "true" can be tried.
    return unsigned_bytes.substr(0, unsigned_bytes.size() - 1) + R"(,"dayKeys":)" + flag + "}";
}

// The leaf the owner of `keys` signs.
std::string owner_leaf(const std::string& address, const ClientKeys& keys, const std::string& epoch = "0") {
    // The signature covers the unsigned bytes exactly as built, malformed or not. A leaf from here
    // that is refused for its address or epoch is thus refused for its form, not for a bad
    // signature.
    const std::string bytes = unsigned_leaf(address, keys.signing_public_hex, keys.ratchet_public_hex, epoch);
    return signed_leaf_bytes(bytes, sign_hex(keys.signing_seed, bytes));
}

// Used to turn lower-case hex into upper-case hex; digits stay as they are. The cast to unsigned
// char is needed because std::toupper is undefined for negative values other than EOF.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Changes the first match only. EXPECT_NE records a missing text but does not stop, and the
// replace after it then throws std::out_of_range, so a case whose pattern is absent cannot slip
// through with unaltered bytes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Each refused leaf names one exact fault, so the table also fixes the order of the rules: form
// first, then keys, then signature. Many edits, such as an added space or an upper-case key, break
// the signature as well, yet not_canonical is what must be reported.
TEST(DirectoryLeaf, ReadLeafAcceptsOnlyTheCanonicalOwnerSignedLeaf) {
    const ClientKeys keys = client_keys("bob");
    const ClientKeys other = client_keys("mallory");
    const std::string address = "bob@" + kDomain;
    const std::string good = owner_leaf(address, keys);
    const std::string unsigned_good = unsigned_leaf(address, keys.signing_public_hex, keys.ratchet_public_hex);
    const std::string signature = sign_hex(keys.signing_seed, unsigned_good);
    // Starts with its comma, so removing it leaves a well-formed object and inserting it before a
    // closing brace gives a second signature member.
    const std::string signature_member = R"(,"signature":")" + signature + R"(")";
    // A leaf with these keys, signed by a real key so only the key rule can fail.
    const auto with_keys = [&](const std::string& signing, const std::string& ratchet) {
        // When the signing key is replaced, this signature does not belong to the key in the leaf.
        // Expecting the key fault therefore also shows that the key rules come before the
        // signature check.
        const std::string bytes = unsigned_leaf(address, signing, ratchet);
        return signed_leaf_bytes(bytes, sign_hex(keys.signing_seed, bytes));
    };
    // Leaves of an identity with day keys, each signed by the owner over its own unsigned bytes.
    const auto flagged = [&](const std::string& flag) {
        const std::string bytes = day_keys_leaf(unsigned_good, flag);
        return signed_leaf_bytes(bytes, sign_hex(keys.signing_seed, bytes));
    };
    // Kept by name because the loop compares against it to know which accepted leaf must read back
    // with day_keys set.
    const std::string with_day_keys = flagged("true");
    // The leading comma belongs to the member, so it can be cut out, doubled or moved without
    // leaving a stray comma behind.
    const std::string day_keys_member = R"(,"dayKeys":true)";
    // One leaf and its verdict; the name appears in the trace when a check fails.
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<LeafFault> fault;  // none when accepted
    };
    // Several cases sit on either side of a bound. Epoch 9007199254740991 is accepted and
    // 9007199254740992 refused; a local part of 63 characters is accepted and 64 refused, while
    // "ab" is too short and "bob" is not. The nesting case of 512 opening and 512 closing brackets
    // is exactly 1024 bytes, so the length bound lets it through and the parsing must refuse it.
    // The 100000 brackets exceed that bound.
    const Case cases[] = {
        {"canonical", good, std::nullopt},
        {"canonical at a later epoch", owner_leaf(address, keys, "7"), std::nullopt},
        {"canonical at the largest epoch", owner_leaf(address, keys, "9007199254740991"), std::nullopt},
        {"canonical with the longest local part", owner_leaf(std::string(63, 'x') + "@" + kDomain, keys), std::nullopt},
        {"canonical with day keys", with_day_keys, std::nullopt},
        // Form: one leaf has one byte string.
        {"day keys false", flagged("false"), LeafFault::not_canonical},
        {"day keys as a number", flagged("1"), LeafFault::not_canonical},
        {"day keys as text", flagged(R"("true")"), LeafFault::not_canonical},
        {"day keys after the signature", replaced(replaced(with_day_keys, day_keys_member, ""), R"("})", "\"" + day_keys_member + "}"),
         LeafFault::not_canonical},
        {"day keys before the epoch",
         replaced(replaced(with_day_keys, day_keys_member, ""), R"("ratchetEpoch")", R"("dayKeys":true,"ratchetEpoch")"),
         LeafFault::not_canonical},
        {"day keys twice", replaced(with_day_keys, day_keys_member, day_keys_member + day_keys_member),
         LeafFault::not_canonical},
        {"signature first", replaced(replaced(good, signature_member, ""), "{", R"({"signature":")" + signature + R"(",)"),
         LeafFault::not_canonical},
        {"keys swapped in order",
         R"({"address":")" + address + R"(","ratchetPublicKey":")" + keys.ratchet_public_hex +
             R"(","signingPublicKey":")" + keys.signing_public_hex + R"(","ratchetEpoch":0)" + signature_member + "}",
         LeafFault::not_canonical},
        {"space after a colon", replaced(good, R"("address":)", R"("address": )"), LeafFault::not_canonical},
        {"space before the object", " " + good, LeafFault::not_canonical},
        {"newline after the object", good + "\n", LeafFault::not_canonical},
        {"bytes after the object", good + "x", LeafFault::not_canonical},
        {"upper-case signing key", replaced(good, keys.signing_public_hex, upper(keys.signing_public_hex)),
         LeafFault::not_canonical},
        {"upper-case ratchet key", replaced(good, keys.ratchet_public_hex, upper(keys.ratchet_public_hex)),
         LeafFault::not_canonical},
        {"upper-case signature", replaced(good, signature, upper(signature)), LeafFault::not_canonical},
        {"short signature", replaced(good, signature, signature.substr(2)), LeafFault::not_canonical},
        {"signature missing", unsigned_good, LeafFault::not_canonical},
        {"signature null", replaced(good, R"(")" + signature + R"(")", "null"), LeafFault::not_canonical},
        {"address missing", replaced(good, R"("address":")" + address + R"(",)", ""), LeafFault::not_canonical},
        {"extra member", replaced(good, "}", R"(,"extra":1})"), LeafFault::not_canonical},
        {"member twice", replaced(good, "}", signature_member + "}"), LeafFault::not_canonical},
        {"escaped address character", replaced(good, "bob@", R"(bob\u0040)"), LeafFault::not_canonical},
        {"escaped slash", replaced(good, "bob@", R"(b\/ob@)"), LeafFault::not_canonical},
        {"epoch with a leading zero", owner_leaf(address, keys, "07"), LeafFault::not_canonical},
        {"epoch as a fraction", owner_leaf(address, keys, "0.0"), LeafFault::not_canonical},
        {"epoch with an exponent", owner_leaf(address, keys, "1e2"), LeafFault::not_canonical},
        {"negative epoch", owner_leaf(address, keys, "-1"), LeafFault::not_canonical},
        {"negative zero epoch", owner_leaf(address, keys, "-0"), LeafFault::not_canonical},
        {"epoch as text", owner_leaf(address, keys, R"("0")"), LeafFault::not_canonical},
        {"epoch above 2^53 - 1", owner_leaf(address, keys, "9007199254740992"), LeafFault::not_canonical},
        {"epoch above 2^64", owner_leaf(address, keys, "18446744073709551616"), LeafFault::not_canonical},
        {"address of another domain", owner_leaf("bob@other.test", keys), LeafFault::not_canonical},
        {"address under the domain", owner_leaf("bob@sub." + kDomain, keys), LeafFault::not_canonical},
        {"upper-case address", owner_leaf("Bob@" + kDomain, keys), LeafFault::not_canonical},
        {"short local part", owner_leaf("ab@" + kDomain, keys), LeafFault::not_canonical},
        {"local part too long", owner_leaf(std::string(64, 'x') + "@" + kDomain, keys), LeafFault::not_canonical},
        {"address with a NUL", owner_leaf(std::string("bo\0b@", 5) + kDomain, keys), LeafFault::not_canonical},
        {"not JSON", "{not json", LeafFault::not_canonical},
        {"empty", "", LeafFault::not_canonical},
        {"an array", "[" + good + "]", LeafFault::not_canonical},
        {"too long", good + std::string(kMaxLeafBytes, ' '), LeafFault::not_canonical},
        {"deep nesting past the bound", std::string(100000, '['), LeafFault::not_canonical},
        {"deep nesting within the bound", std::string(512, '[') + std::string(512, ']'), LeafFault::not_canonical},
        // Keys: the same rules as registration.
        {"signing key not a point", with_keys(kNotAPoint, keys.ratchet_public_hex), LeafFault::signing_key_not_a_point},
        {"signing key of small order", with_keys(kSmallOrder, keys.ratchet_public_hex),
         LeafFault::signing_key_small_order},
        {"ratchet key of low order", with_keys(keys.signing_public_hex, kLowOrderRatchet),
         LeafFault::ratchet_key_low_order},
        // The owner's signature.
        {"signed by another key", replaced(good, signature, sign_hex(other.signing_seed, unsigned_good)),
         LeafFault::not_signed_by_owner},
        {"another owner's keys with this signature",
         signed_leaf_bytes(unsigned_leaf(address, other.signing_public_hex, keys.ratchet_public_hex), signature),
         LeafFault::not_signed_by_owner},
        {"signed at another epoch", replaced(good, R"("ratchetEpoch":0)", R"("ratchetEpoch":1)"),
         LeafFault::not_signed_by_owner},
        {"signature over the signed bytes",
         signed_leaf_bytes(unsigned_good, sign_hex(keys.signing_seed, good)), LeafFault::not_signed_by_owner},
        {"signature over the address alone", replaced(good, signature, sign_hex(keys.signing_seed, address)),
         LeafFault::not_signed_by_owner},
        {"signature of zeros", replaced(good, signature, std::string(128, '0')), LeafFault::not_signed_by_owner},
        // The flag is signed: it can be neither added to a leaf nor taken from one.
        {"day keys added to a leaf signed without them", replaced(good, signature_member, day_keys_member + signature_member),
         LeafFault::not_signed_by_owner},
        {"day keys taken from a leaf signed with them", replaced(with_day_keys, day_keys_member, ""),
         LeafFault::not_signed_by_owner},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto read = read_leaf(item.bytes, kDomain);
        // An ASSERT that fails in this loop leaves the whole test, so the cases after it are not
        // run; a failed EXPECT lets the loop go on.
        if (!item.fault) {
            ASSERT_TRUE(read.ok()) << describe(read.error());
            // Parsing and writing back must give the input byte for byte, which is what makes one
            // leaf have one byte string.
            EXPECT_EQ(leaf_bytes(*read), item.bytes);
            // Holds for each accepted case because all of them use the keys of bob, whatever their
            // address or epoch.
            EXPECT_EQ(read->signing_public_key, keys.signing_public_hex);
            EXPECT_EQ(read->ratchet_public_key, keys.ratchet_public_hex);
            EXPECT_EQ(read->day_keys, item.bytes == with_day_keys);
            // Signing the same bytes with the same seed must give the same signature, so the
            // rebuilt unsigned bytes can be checked by signing them again, with or without the day
            // keys flag.
            EXPECT_EQ(read->signature, sign_hex(keys.signing_seed, unsigned_leaf_bytes(*read)));
            continue;
        }
        // Must come before error() is read, since a successful result has no fault to compare.
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), *item.fault) << describe(read.error());
    }
}

TEST(DirectoryLeaf, UnsignedAndSignedBytesAreTheOwnersAndTheLogsForms) {
    const ClientKeys keys = client_keys("bob");
    const std::string address = "bob@" + kDomain;
    const std::string bytes = unsigned_leaf(address, keys.signing_public_hex, keys.ratchet_public_hex, "42");
    // Five values are given, up to the signature. day_keys keeps its default, and the expected
    // bytes have no dayKeys member, so a leaf without the flag must leave the member out and not
    // write false.
    const DirectoryLeaf leaf{address, keys.signing_public_hex, keys.ratchet_public_hex, 42,
                             sign_hex(keys.signing_seed, bytes)};
    EXPECT_EQ(unsigned_leaf_bytes(leaf), bytes);
    EXPECT_EQ(leaf_bytes(leaf), signed_leaf_bytes(bytes, leaf.signature));
}

// The same leaf shape is tried at the bound and one byte above it, and only the length may decide
// the outcome.
TEST(DirectoryLeaf, LengthIsBoundedAtExactly1024Bytes) {
    const ClientKeys keys = client_keys("bob");
    // The longest local part that is accepted, so the rest of the length has to come from the
    // domain.
    const std::string local = std::string(63, 'x');
    // The leaf's length grows one for one with the domain's: find the domain that makes it 1024.
    const std::size_t overhead = owner_leaf(local + "@", keys).size();
    for (const std::size_t length : {kMaxLeafBytes, kMaxLeafBytes + 1}) {
        SCOPED_TRACE(length);
        const std::string domain = std::string(length - overhead, 'd');
        const std::string bytes = owner_leaf(local + "@" + domain, keys);
        // Guards the arithmetic above: if the leaf format changed, the test would stop here and
        // not test the wrong length.
        ASSERT_EQ(bytes.size(), length);
        // The domain in the address is also the one passed in, so the address rule cannot be the
        // reason for a refusal.
        const auto read = read_leaf(bytes, domain);
        if (length == kMaxLeafBytes) {
            EXPECT_TRUE(read.ok()) << describe(read.error());
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), LeafFault::not_canonical);
        }
    }
}

TEST(DirectoryLeaf, EveryFaultHasItsOwnText) {
    // Written out by hand, so a new LeafFault has to be added here before its text is checked.
    const LeafFault faults[] = {LeafFault::not_canonical, LeafFault::signing_key_not_a_point,
                                LeafFault::signing_key_small_order, LeafFault::ratchet_key_low_order,
                                LeafFault::not_signed_by_owner};
    // Holds views and not copies, so it relies on describe returning text that outlives the call.
    std::set<std::string_view> texts;
    for (LeafFault fault : faults) {
        EXPECT_FALSE(describe(fault).empty());
        texts.insert(describe(fault));
    }
    // Two faults sharing a text would merge in the set and give 4 instead of 5.
    EXPECT_EQ(texts.size(), std::size(faults));
}

}  // namespace
}  // namespace hushbox::services
