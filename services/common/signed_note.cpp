/*
 * Parses, builds and verifies signed notes held as plain strings. Reading goes from the whole to
 * the parts: read_signed_note checks size and characters, splits the text from the signatures and
 * hands each signature line to read_note_signature_line, whose key name must pass
 * is_note_key_name. Verification starts from a parsed note, derives the key's ID again with
 * note_key_id and tries the lines that carry both that name and that ID. The functions share no
 * state, and malformed input comes back as nullopt.
 */
#include "services/common/signed_note.hpp"

#include <algorithm>

#include "services/common/bytes.hpp"

namespace hushbox::services {
namespace {

constexpr std::string_view kEmDashSpace = "\u2014 ";

// The next code point of valid UTF-8 (shortest form, no surrogates), advancing `at`; nullopt for
// anything else.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    // `at` must be below text.size(), because the lead byte is read unchecked; both callers loop
    // on that condition.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: e2 80 94 goes 0x02, 0x80, 0x2014, the em dash.
        point = point << 6 | (byte(at + i) & 0x3f);
    }
    // Indexed by sequence length; one-byte characters have returned earlier. c0 80 decodes to 0
    // with length 2, which is below 0x80, and is refused as overlong.
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return std::nullopt;
    at += length;
    return point;
}

// signed-note §Format: valid UTF-8, and no control character but the newline.
bool is_note_text(std::string_view text) {
    // next_code_point moves `at` on, so the loop has no step of its own; a failure returns at
    // once.
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<char32_t> point = next_code_point(text, at);
        if (!point || (*point < 0x20 && *point != '\n') || *point == 0x7f) return false;
    }
    return true;
}

// The Unicode white space characters (property White_Space) that may not appear in a key name.
bool is_unicode_space(char32_t point) {
    return point == ' ' || (point >= 0x09 && point <= 0x0d) || point == 0x85 || point == 0xa0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200a) || point == 0x2028 || point == 0x2029 || point == 0x202f ||
           point == 0x205f || point == 0x3000;
}

}  // namespace

bool is_note_key_name(std::string_view name) {
    if (name.empty() || name.size() > max_note_key_name_bytes) return false;
    for (std::size_t at = 0; at < name.size();) {
        const std::optional<char32_t> point = next_code_point(name, at);
        if (!point || *point == '+' || is_unicode_space(*point) || *point < 0x20 || *point == 0x7f) return false;
    }
    return true;
}

NoteKeyId note_key_id(std::string_view key_name, NoteSignatureType type, const Ed25519PublicKey& public_key) {
    std::string input(key_name);
    input.push_back('\n');
    input.push_back(static_cast<char>(type));
    input.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    const Digest digest = sha256(input);
    NoteKeyId id{};
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
}

std::string SignedNote::text() const {
    // The body already ends in a newline, so one more makes the empty line that read_signed_note
    // splits at.
    std::string out = body + "\n";
    for (const std::string& line : signature_lines) out += line;
    return out;
}

std::optional<SignedNote> read_signed_note(std::string_view text) {
    if (text.size() > max_note_bytes || text.empty() || text.back() != '\n' || !is_note_text(text)) return std::nullopt;
    // The text ends at the last empty line; signature lines are never empty.
    const std::size_t separator = text.rfind("\n\n");
    if (separator == std::string_view::npos) return std::nullopt;
    SignedNote note;
    // For "a\n\n" followed by signatures the separator is 1: the body keeps "a\n", the signed
    // bytes, and the rest starts at 3.
    note.body = std::string(text.substr(0, separator + 1));
    std::string_view rest = text.substr(separator + 2);
    if (rest.empty()) return std::nullopt;
    while (!rest.empty()) {
        // The text is known to end in a newline, so find succeeds for each non-empty rest.
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end + 1);
        // One malformed line, or a 33rd one, refuses the whole note.
        if (note.signature_lines.size() == max_note_signatures || !read_note_signature_line(line)) return std::nullopt;
        note.signature_lines.emplace_back(line);
        rest.remove_prefix(line.size());
    }
    return note;
}

std::optional<NoteSignature> read_note_signature_line(std::string_view line) {
    if (line.size() > max_note_bytes) return std::nullopt;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.starts_with(kEmDashSpace)) return std::nullopt;
    line.remove_prefix(kEmDashSpace.size());
    // A key name holds no space, so the first one ends it.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, space);
    if (!is_note_key_name(name)) return std::nullopt;
    const std::optional<std::string> blob = from_base64(line.substr(space + 1));
    // Four bytes of key ID must be followed by at least one signature byte.
    if (!blob || blob->size() <= 4) return std::nullopt;
    NoteSignature signature{std::string(name), {}, blob->substr(4)};
    std::copy_n(blob->begin(), 4, signature.key_id.begin());
    return signature;
}

std::string note_signature_line(std::string_view key_name, const NoteKeyId& key_id, std::string_view signature) {
    std::string blob(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    blob.append(signature);
    return std::string(kEmDashSpace) + std::string(key_name) + " " + to_base64(blob) + "\n";
}

NoteKeyVerdict check_ed25519_note_signature(const SignedNote& note, std::string_view key_name,
                                            const Ed25519PublicKey& public_key) {
    const NoteKeyId id = note_key_id(key_name, NoteSignatureType::ed25519, public_key);
    const std::string_view key(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    bool verified = false;
    for (const std::string& line : note.signature_lines) {
        const std::optional<NoteSignature> signature = read_note_signature_line(line);
        // A line under the same name but with another ID is not this key's, so it is passed over.
        if (!signature || signature->key_name != key_name || signature->key_id != id) continue;
        // One failing line of this key decides the verdict, even after an earlier line verified.
        if (!verify_ed25519(key, note.body, signature->signature)) return NoteKeyVerdict::bad_signature_by_key;
        verified = true;
    }
    return verified ? NoteKeyVerdict::signed_by_key : NoteKeyVerdict::not_signed_by_key;
}

}  // namespace hushbox::services
