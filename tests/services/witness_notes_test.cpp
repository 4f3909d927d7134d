// Signed notes and cosignatures as the witness and the directory read and write them. The
// cosignature's bytes are checked from outside this code: key ID and message built here by hand,
// SHA-256, Base64 and the signature check by OpenSSL (through the test support).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "services/common/bytes.hpp"
#include "services/common/cosignature.hpp"
#include "services/common/signed_note.hpp"
#include "services/directory/core/checkpoint.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/registration_client.hpp"
#include "tests/services/support/stand_in_log.hpp"

namespace hushbox::test {
namespace {

using services::Ed25519PublicKey;
using services::Ed25519SigningKey;

// Origin, size and root, each line with its newline. The empty line before the signatures is left
// out, so tests that build a whole note add one more "\n".
const std::string kBody = "hushbox.test/directory\n20852163\nCsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=\n";
const std::string kWitness = "witness.test/w1";
// Without the space that follows it in a signature line, so that the malformed cases can vary the
// spacing.
const std::string kEmDash = "\xe2\x80\x94";

std::string bytes_of(const Ed25519PublicKey& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// The folder must stay declared before the key, whose initializer loads the key file from it.
// Tests with two signers need the two keys to differ.
struct Signer {
    TempFolder folder;
    Ed25519SigningKey key = Ed25519SigningKey::load(signing_key_file(folder)).value();
};

// The same time goes into the signed message and into the line; if the two differed, the line
// would not verify.
std::string cosign(const Signer& signer, const std::string& name, const std::string& body, std::uint64_t time) {
    return services::cosignature_line(name, signer.key.public_key(), time,
                                      signer.key.sign(services::cosignature_message(body, time)));
}

TEST(Cosignature, LineHasTheKeyIdTimeAndSignatureOfTlogCosignatureCheckedWithOpenSsl) {
    const Signer signer;
    const std::uint64_t time = 1679315147;
    const std::string line = cosign(signer, kWitness, kBody, time);

    const std::string prefix = kEmDash + " " + kWitness + " ";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    ASSERT_TRUE(line.ends_with("\n"));
    // Cuts the prefix in front and the newline at the end, leaving the Base64 alone.
    const std::string blob = test_unbase64(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    ASSERT_EQ(blob.size(), 4u + 8u + 64u);
    EXPECT_EQ(blob.substr(0, 4), test_sha256(kWitness + "\n\x04" + bytes_of(signer.key.public_key())).substr(0, 4));
    // 1679315147 is 0x641850cb, padded to eight bytes with the highest first. The length 8 must be
    // given because the literal starts with NUL bytes and would otherwise make an empty string.
    EXPECT_EQ(blob.substr(4, 8), std::string("\x00\x00\x00\x00\x64\x18\x50\xcb", 8));
    const std::string message = "cosignature/v1\ntime 1679315147\n" + kBody;
    EXPECT_TRUE(ed25519_verifies(services::to_hex(bytes_of(signer.key.public_key())), message,
                                 services::to_hex(blob.substr(12))));
    // One second later must fail, which shows that the time is under the signature and not just
    // carried beside it.
    EXPECT_FALSE(ed25519_verifies(services::to_hex(bytes_of(signer.key.public_key())),
                                  "cosignature/v1\ntime 1679315148\n" + kBody, services::to_hex(blob.substr(12))));
}

// Reads a good line back, then changes one input at a time, so a refusal can be put down to that
// input alone.
TEST(Cosignature, ReadBackVerifiesOnlyForItsBodyNameKeyAndTime) {
    const Signer signer;
    const Signer other;
    const auto read = services::read_cosignature_line(cosign(signer, kWitness, kBody, 1700000000));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, kWitness);
    EXPECT_EQ(read->timestamp, 1700000000u);
    EXPECT_EQ(read->key_id, services::cosignature_key_id(kWitness, signer.key.public_key()));
    EXPECT_TRUE(services::cosignature_verifies(*read, kBody, kWitness, signer.key.public_key()));

    // Keeps the signature and key ID but claims a time one second after the signed one, as if
    // someone had redated the line.
    services::Cosignature later = *read;
    later.timestamp += 1;
    const struct {
        const char* what;
        services::Cosignature cosignature;
        std::string body;
        std::string name;
        Ed25519PublicKey key;
    } refused[] = {
        {"another body", *read, kBody + "extension\n", kWitness, signer.key.public_key()},
        {"another name", *read, kBody, "witness.test/w2", signer.key.public_key()},
        {"another key", *read, kBody, kWitness, other.key.public_key()},
        {"another time", later, kBody, kWitness, signer.key.public_key()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(services::cosignature_verifies(c.cosignature, c.body, c.name, c.key));
    }
}

// Takes a good line apart and rebuilds it with one flaw per case. The good line itself must read,
// or the refusals would prove nothing.
TEST(Cosignature, MalformedLinesAreRefused) {
    const Signer signer;
    const std::string good = cosign(signer, kWitness, kBody, 1700000000);
    // From after the last space up to the final newline: in a line of 10 characters with that
    // space at 5, the count is 10 - 5 - 2 = 3, positions 6 to 8.
    const std::string blob = good.substr(good.rfind(' ') + 1, good.size() - good.rfind(' ') - 2);
    const std::string raw = test_unbase64(blob);
    std::string late_time = raw;
    // Byte 4 is the highest byte of the time, right after the four-byte key ID, so 0x80 there sets
    // bit 63.
    late_time[4] = '\x80';  // 2^63 and above
    // The length cases step one byte to either side of the valid 76, to 75 and 77. The Base64 case
    // swaps one character for "-", which the standard alphabet lacks, and leaves the length as it
    // was.
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"hyphen for the em dash", "- " + kWitness + " " + blob + "\n"},
        {"no key name", kEmDash + "  " + blob + "\n"},
        {"plus in the name", kEmDash + " witness+1 " + blob + "\n"},
        {"no signature", kEmDash + " " + kWitness + "\n"},
        {"URL Base64", kEmDash + " " + kWitness + " " + services::to_base64(raw).replace(0, 1, "-") + "\n"},
        {"one byte short", kEmDash + " " + kWitness + " " + services::to_base64(raw.substr(1)) + "\n"},
        {"one byte long", kEmDash + " " + kWitness + " " + services::to_base64(raw + "x") + "\n"},
        {"timestamp past 2^63 - 1", kEmDash + " " + kWitness + " " + services::to_base64(late_time) + "\n"},
        {"huge name", kEmDash + " " + std::string(100000, 'w') + " " + blob + "\n"},
        {"two lines", good + good},
    };
    EXPECT_TRUE(services::read_cosignature_line(good));
    // The final newline may be missing, as when a line has been cut out of a note.
    EXPECT_TRUE(services::read_cosignature_line(good.substr(0, good.size() - 1)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(services::read_cosignature_line(c.line));
    }
}

// Reading a note and judging its signatures are separate steps: the note reads with two signature
// lines, and the verdict is then asked for one name and key at a time.
TEST(SignedNote, TheDirectorysCheckpointReadsAndVerifiesByItsKeyOnly) {
    const Signer directory;
    const Signer other;
    services::CheckpointSigner signer(kLogOrigin, directory.key);
    services::TreeHead head{5, services::sha256("root")};
    // The second line is signed over "x\n", not over this note's body. The note must still read,
    // and the directory's verdict must not suffer from it.
    const std::string text = signer.note(head) + cosign(other, kWitness, "x\n", 1);
    const auto note = services::read_signed_note(text);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->body, kLogOrigin + "\n5\n" + services::to_base64(services::as_view(head.root_hash)) + "\n");
    EXPECT_EQ(note->signature_lines.size(), 2u);
    EXPECT_EQ(note->text(), text);

    using Verdict = services::NoteKeyVerdict;
    EXPECT_EQ(services::check_ed25519_note_signature(*note, kLogOrigin, directory.key.public_key()),
              Verdict::signed_by_key);
    // The other key did sign a line here, but under the witness's name, so under the log's origin
    // it counts as not having signed.
    EXPECT_EQ(services::check_ed25519_note_signature(*note, kLogOrigin, other.key.public_key()),
              Verdict::not_signed_by_key);
    EXPECT_EQ(services::check_ed25519_note_signature(*note, "other.test/directory", directory.key.public_key()),
              Verdict::not_signed_by_key);

    // Size 5 becomes 6 while the signature lines stay. Name and key still match a line, so the
    // verdict is a bad signature rather than a missing one.
    services::SignedNote forged = *note;
    forged.body = kLogOrigin + "\n6\n" + services::to_base64(services::as_view(head.root_hash)) + "\n";
    EXPECT_EQ(services::check_ed25519_note_signature(forged, kLogOrigin, directory.key.public_key()),
              Verdict::bad_signature_by_key);
}

TEST(SignedNote, HostileTextsAreRefused) {
    const Signer directory;
    // The key ID and signature are filler of the right lengths, which is enough because reading
    // checks the form and is given no key.
    const std::string line = services::note_signature_line("log.test", {1, 2, 3, 4}, std::string(64, 's'));
    std::string many_signatures = kBody + "\n";
    // The <= adds one line more than the limit allows.
    for (std::size_t i = 0; i <= services::max_note_signatures; ++i) many_signatures += line;
    std::string sixteen_signatures = kBody + "\n";
    for (int i = 0; i < 16; ++i) sixteen_signatures += line;
    EXPECT_TRUE(services::read_signed_note(kBody + "\n" + line));
    EXPECT_TRUE(services::read_signed_note(sixteen_signatures));
    // The text ends at the last empty line, so earlier ones belong to it.
    const auto with_empty_lines = services::read_signed_note("text\n\n" + line + "\n" + line);
    ASSERT_TRUE(with_empty_lines);
    // The first signature line counts as body here, since another empty line follows it.
    EXPECT_EQ(with_empty_lines->body, "text\n\n" + line);
    EXPECT_EQ(with_empty_lines->signature_lines.size(), 1u);

    // Each text has one fault. The NUL case passes its length, 5, because the string would
    // otherwise end at the NUL after one byte. The too large case fills the whole limit with the
    // text alone, so the signature line takes it over.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no signatures", kBody},
        {"empty line but no signatures", kBody + "\n"},
        {"no final newline", kBody + "\n" + line.substr(0, line.size() - 1)},
        {"a tab in the text", "hushbox.test/directory\t\n1\n\n" + line},
        {"a carriage return", kBody + "\r\n" + line},
        {"a NUL byte", std::string("a\0b\n\n", 5) + line},
        {"invalid UTF-8", "caf\xe9\n\n" + line},
        {"overlong UTF-8", "\xc0\xaf\n\n" + line},
        {"UTF-16 surrogate", "\xed\xa0\x80\n\n" + line},
        {"an empty line after the signatures", kBody + "\n" + line + "\n"},
        {"a line that is no signature", kBody + "\n" + line + "plain text\n"},
        {"too many signatures", many_signatures},
        {"too large", std::string(services::max_note_bytes, 'a') + "\n\n" + line},
        {"a non-breaking space in a key name", kBody + "\n" + kEmDash + " log\xc2\xa0test AQIDBHNz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(services::read_signed_note(c.text));
    }
}

}  // namespace
}  // namespace hushbox::test
