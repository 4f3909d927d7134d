#include "protocols/http/response_head.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "protocols/http/token.hpp"

namespace hushbox::http {
namespace {

constexpr std::string_view kInvalidHeaderName = "invalid header name";
constexpr std::string_view kInvalidHeaderValue = "invalid header value";
constexpr std::string_view kInvalidNewLine = "invalid new line";
constexpr std::string_view kInvalidStatus = "invalid response status";
constexpr std::string_view kTooManyHeaders = "too many headers";
constexpr std::string_view kInvalidVersion = "invalid HTTP version";

// Field values and reason phrases: HTAB, SP, VCHAR and obs-text.
constexpr std::array<bool, 256> make_text_table() {
    std::array<bool, 256> table{};
    table['\t'] = true;
    for (int c = 0x20; c < 256; ++c) table[c] = c != 0x7f;
    return table;
}
constexpr auto kTextTable = make_text_table();

bool is_text(unsigned char byte) { return kTextTable[byte]; }

// Skips eight bytes at a time to the first control byte or DEL; values are long and plain, so
// this keeps the parser near the cost of a bare newline scan. In the masks below, the lowest
// flagged byte is always exact (borrows only disturb bytes above it).
[[gnu::always_inline]] inline std::size_t skip_plain_text(std::string_view bytes, std::size_t pos) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (pos + 8 <= bytes.size()) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + pos, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const std::uint64_t below_space = (word - ones * 0x20) & ~word;
        const std::uint64_t del = word ^ (ones * 0x7f);
        const std::uint64_t is_del = (del - ones) & ~del;
        const std::uint64_t flagged = (below_space | is_del) & highs;
        if (flagged) return pos + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
        pos += 8;
    }
    return pos;
}

enum class Step { done, partial, failed };

class HeadParser {
public:
    // Fills `head` in place, the caller's result, so a parsed head is never copied.
    HeadParser(std::string_view bytes, std::span<Header> storage, ResponseHead& head)
        : bytes_(bytes), storage_(storage), head_(head) {}

    Step run() {
        Step step = skip_empty_lines();
        if (step == Step::done) step = status_line();
        if (step == Step::done) step = header_fields();
        return step;
    }

    std::string_view failure() const { return failure_; }

private:
    bool more() const { return pos_ < bytes_.size(); }
    unsigned char at(std::size_t index) const { return static_cast<unsigned char>(bytes_[index]); }
    // Both ends are positions already read, so the range check and throw path of substr are dead weight.
    std::string_view slice(std::size_t begin, std::size_t end) const { return {bytes_.data() + begin, end - begin}; }

    Step fail(std::string_view description) {
        failure_ = description;
        return Step::failed;
    }

    // Reads the byte after a CR, which must be LF; `description` names what the CR broke.
    Step expect_lf_after_cr(std::string_view description) {
        if (!more()) return Step::partial;
        if (at(pos_++) != '\n') return fail(description);
        return Step::done;
    }

    Step skip_empty_lines() {
        while (more()) {
            const unsigned char byte = at(pos_);
            if (byte == '\n') {
                ++pos_;
            } else if (byte == '\r') {
                ++pos_;
                if (Step step = expect_lf_after_cr(kInvalidNewLine); step != Step::done) return step;
            } else {
                return Step::done;
            }
        }
        return Step::partial;
    }

    Step status_line() {
        if (fast_status_line()) return line_end_after_code();
        if (Step step = version(); step != Step::done) return step;
        if (!more()) return Step::partial;
        if (at(pos_++) != ' ') return fail(kInvalidVersion);
        if (Step step = status_code(); step != Step::done) return step;
        return line_end_after_code();
    }

    // The common well-formed "HTTP/1.x NNN" read with a few word compares; anything else
    // takes the byte-by-byte path, which also tells partial from wrong.
    bool fast_status_line() {
        if (bytes_.size() - pos_ < 12) return false;
        const char* line = bytes_.data() + pos_;
        // "HTTP/1." and the minor digit as one word: a library memcmp call costs more than the rest.
        std::uint64_t word;
        std::memcpy(&word, line, 8);
        std::uint64_t http_1_0;
        std::memcpy(&http_1_0, "HTTP/1.0", 8);
        if ((word & ~(std::uint64_t{1} << (std::endian::native == std::endian::little ? 56 : 0))) != http_1_0 ||
            line[8] != ' ')
            return false;
        const unsigned hundreds = static_cast<unsigned char>(line[9]) - '0';
        const unsigned tens = static_cast<unsigned char>(line[10]) - '0';
        const unsigned ones = static_cast<unsigned char>(line[11]) - '0';
        if (hundreds > 9 || tens > 9 || ones > 9) return false;
        head_.minor_version = line[7] - '0';
        head_.status = static_cast<std::uint16_t>(hundreds * 100 + tens * 10 + ones);
        pos_ += 12;
        return true;
    }

    Step line_end_after_code() {
        if (!more()) return Step::partial;
        const unsigned char after_code = at(pos_++);
        if (after_code == ' ') return line_text(head_.reason, kInvalidStatus);
        if (after_code == '\r') return expect_lf_after_cr(kInvalidStatus);
        if (after_code == '\n') return Step::done;
        return fail(kInvalidStatus);
    }

    Step version() {
        constexpr std::string_view prefix = "HTTP/1.";
        const std::string_view rest = bytes_.substr(pos_);
        // A short buffer that is still a prefix of "HTTP/1." waits for more; anything else is wrong early.
        if (rest.size() <= prefix.size()) return prefix.starts_with(rest) ? Step::partial : fail(kInvalidVersion);
        if (!rest.starts_with(prefix)) return fail(kInvalidVersion);
        pos_ += prefix.size();
        const unsigned char minor = at(pos_++);
        if (minor != '0' && minor != '1') return fail(kInvalidVersion);
        head_.minor_version = minor - '0';
        return Step::done;
    }

    Step status_code() {
        unsigned code = 0;
        for (int digit = 0; digit < 3; ++digit) {
            if (!more()) return Step::partial;
            const unsigned char byte = at(pos_++);
            if (byte < '0' || byte > '9') return fail(kInvalidStatus);
            code = code * 10 + (byte - '0');
        }
        head_.status = static_cast<std::uint16_t>(code);
        return Step::done;
    }

    // Reads text to the end of its line and past the line end; `description` names what a
    // forbidden byte or a CR without LF breaks.
    Step line_text(std::string_view& text, std::string_view description) {
        const std::size_t start = pos_;
        for (;;) {
            pos_ = skip_plain_text(bytes_, pos_);
            if (!more()) return Step::partial;
            const unsigned char byte = at(pos_++);
            if (is_text(byte)) continue;  // short tails and tabs, which the word skip leaves to us
            if (byte != '\r' && byte != '\n') return fail(description);
            text = slice(start, pos_ - 1);
            return byte == '\r' ? expect_lf_after_cr(description) : Step::done;
        }
    }

    Step header_fields() {
        std::size_t count = 0;
        for (;;) {
            if (!more()) return Step::partial;
            const unsigned char first = at(pos_);
            if (first == '\r' || first == '\n') {
                ++pos_;
                if (first == '\r') {
                    if (Step step = expect_lf_after_cr(kInvalidNewLine); step != Step::done) return step;
                }
                head_.length = pos_;
                head_.headers = std::span<const Header>(storage_.data(), count);
                return Step::done;
            }
            Header header;
            if (Step step = header_field(header); step != Step::done) return step;
            // The whole line is read before the cap is checked, so a cut-off line stays "partial".
            if (count == storage_.size()) return fail(kTooManyHeaders);
            storage_[count++] = header;
        }
    }

    Step header_field(Header& header) {
        const std::size_t name_start = pos_;
        while (more() && is_token_char(at(pos_))) ++pos_;
        if (!more()) return Step::partial;
        if (pos_ == name_start || at(pos_) != ':') return fail(kInvalidHeaderName);
        header.name = slice(name_start, pos_);
        ++pos_;
        while (more() && (at(pos_) == ' ' || at(pos_) == '\t')) ++pos_;
        if (Step step = line_text(header.value, kInvalidHeaderValue); step != Step::done) return step;
        while (!header.value.empty() && (header.value.back() == ' ' || header.value.back() == '\t')) header.value.remove_suffix(1);
        return Step::done;
    }

    std::string_view bytes_;
    std::span<Header> storage_;
    std::size_t pos_ = 0;
    ResponseHead& head_;
    std::string_view failure_;
};

}  // namespace

HeadParse parse_response_head(std::string_view bytes, std::span<Header> header_storage) {
    HeadParse result{std::in_place_index<0>};
    HeadParser parser(bytes, header_storage, std::get<0>(result));
    switch (parser.run()) {
        case Step::done: break;
        case Step::partial: result.emplace<NeedMoreBytes>(); break;
        case Step::failed: result.emplace<HeadError>(HeadError{parser.failure()}); break;
    }
    return result;
}

}  // namespace hushbox::http
