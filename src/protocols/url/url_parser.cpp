// The basic URL parser of the WHATWG URL Standard (without state override: no setters),
// run byte by byte over UTF-8; every code point outside ASCII is percent-encoded wherever
// it lands, so working on its bytes gives the same text as working on code points.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "protocols/url/host.hpp"
#include "protocols/url/percent_encoding.hpp"
#include "protocols/url/scheme.hpp"
#include "protocols/url/url.hpp"
#include "protocols/url/url_errors.hpp"

namespace hushbox::url {
namespace {

constexpr int kEof = -1;
constexpr std::size_t kMaxUrlBytes = std::numeric_limits<std::uint32_t>::max();

enum class State {
    scheme_start, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
    if (text.size() == 2) return true;
    const char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Bytes that end a plain run in a state: its delimiters, plus the bytes it percent-encodes.
// Everything else is copied in one go instead of byte by byte.
using StopTable = std::array<bool, 256>;

constexpr StopTable make_stop_table(std::string_view delimiters, std::optional<EncodeSet> set) {
    StopTable table{};
    for (char c : delimiters) table[static_cast<unsigned char>(c)] = true;
    if (set) {
        for (int byte = 0; byte < 256; ++byte) table[byte] = table[byte] || in_encode_set(static_cast<unsigned char>(byte), *set);
    }
    return table;
}

// Where a special authority ends, and the ":" and "[" that shape it.
constexpr StopTable kSpecialAuthorityMarks = make_stop_table("@/?#\\:[", std::nullopt);

struct StopTables {
    StopTable authority, host, path, query, fragment, opaque_path;
};

constexpr StopTables kSpecialStops = {
    make_stop_table("@/?#\\", std::nullopt), make_stop_table(":/?#[]\\", std::nullopt),
    make_stop_table("/?#\\", EncodeSet::path), make_stop_table("#", EncodeSet::special_query),
    make_stop_table("", EncodeSet::fragment), make_stop_table("?# ", EncodeSet::c0_control),
};
constexpr StopTables kOtherStops = {
    make_stop_table("@/?#", std::nullopt), make_stop_table(":/?#[]", std::nullopt),
    make_stop_table("/?#", EncodeSet::path), make_stop_table("#", EncodeSet::query),
    make_stop_table("", EncodeSet::fragment), make_stop_table("?# ", EncodeSet::c0_control),
};

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Leading and trailing C0 controls and spaces go, and so does every tab and newline; the
// input is copied only when it holds a tab or newline.
std::string_view preprocess(std::string_view input, std::string& storage) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    // The smallest byte, found in one vectorisable pass, rules out all three at once.
    unsigned char smallest = 0xff;
    for (char c : input) smallest = std::min(smallest, static_cast<unsigned char>(c));
    if (smallest > '\r' || std::none_of(input.begin(), input.end(), is_tab_or_newline)) return input;
    storage.reserve(input.size());
    for (char c : input) {
        if (!is_tab_or_newline(c)) storage.push_back(c);
    }
    return storage;
}

}  // namespace

class UrlParser {
public:
    UrlParser(std::string_view input, const Url* base) : input_(preprocess(input, storage_)), base_(base) {
        // Most URLs serialise to about their own length; a relative one also takes from its base.
        out_.reserve(input_.size() + (base_ ? base_->href_.size() : 0) + 8);
    }

    Result<Url> run() {
        const auto n = static_cast<std::ptrdiff_t>(input_.size());
        for (;;) {
            const int c = p_ < n ? static_cast<unsigned char>(input_[p_]) : kEof;
            if (Failure failure = step(c)) return error(failure);
            if (p_ >= n) break;
            ++p_;
        }
        protect_empty_first_segment();
        if (out_.size() > kMaxUrlBytes) return error(errors::kTooLong);
        return std::move(url_);
    }

private:
    // A description from url_errors.hpp, or kContinue. Host failures arrive as text, kept in
    // host_failure_ so that the pointer stays valid.
    using Failure = const char*;
    static constexpr Failure kContinue = nullptr;

    bool special() const { return special_; }
    std::string_view remaining() const {
        const std::size_t next = static_cast<std::size_t>(p_) + 1;
        return next <= input_.size() ? input_.substr(next) : std::string_view();
    }
    std::string_view from_pointer() const { return input_.substr(static_cast<std::size_t>(p_)); }
    const StopTables& stops() const { return special_ ? kSpecialStops : kOtherStops; }

    // The bytes from the pointer up to the next stop byte; the pointer is left on the last of them.
    std::string_view take_plain_run(const StopTable& stop) {
        const auto start = static_cast<std::size_t>(p_);
        std::size_t end = start + 1;
        while (end < input_.size() && !stop[static_cast<unsigned char>(input_[end])]) ++end;
        p_ = static_cast<std::ptrdiff_t>(end) - 1;
        return input_.substr(start, end - start);
    }
    // Appends c percent-encoded when the set holds it, else c and the plain run after it.
    void append_encoded(int c, EncodeSet set, const StopTable& stop) {
        if (in_encode_set(static_cast<unsigned char>(c), set)) {
            append_percent_encoded(out_, static_cast<unsigned char>(c), set);
        } else {
            out_ += take_plain_run(stop);
        }
    }
    bool is_special_backslash(int c) const { return special() && c == '\\'; }
    bool ends_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || is_special_backslash(c);
    }

    // The scheme and its ":" are the first bytes written; later states only learn what it is.
    void note_scheme() {
        url_.scheme_end_ = out_.size() - 1;
        // Empty parts for a URL without a host; a host moves them on.
        url_.username_end_ = url_.host_start_ = url_.host_end_ = out_.size();
        const std::string_view scheme = url_.scheme();
        special_ = is_special_scheme(scheme);
        file_ = scheme == "file";
    }
    void adopt_scheme(std::string_view scheme) {
        if (!out_.empty()) return;
        out_ += scheme;
        out_.push_back(':');
        note_scheme();
    }

    // "//" and nothing yet: the credentials or the host follow.
    void open_authority() {
        out_ += "//";
        url_.has_host_ = true;
        url_.username_end_ = url_.host_start_ = out_.size();
    }
    void write_empty_host() {
        open_authority();
        url_.host_end_ = out_.size();
    }
    void copy_authority_from_base() {
        if (!base_->has_host_) return;
        const std::size_t from = base_->scheme_end_ + 1;
        const std::size_t shift = out_.size() - from;
        out_ += base_->href_view(from, base_->path_start_);
        url_.has_host_ = true;
        url_.username_end_ = base_->username_end_ + shift;
        url_.host_start_ = base_->host_start_ + shift;
        url_.host_end_ = base_->host_end_ + shift;
        url_.port_ = base_->port_;
    }
    void copy_query_from_base() {
        if (base_->query_start_ == Url::kAbsent) return;
        url_.query_start_ = out_.size();
        out_ += base_->href_view(base_->query_start_, base_->query_end());
    }
    void start_path() { url_.path_start_ = out_.size(); }

    // The path is the tail of the output while it is being written.
    std::string_view path_so_far() const { return std::string_view(out_).substr(url_.path_start_); }

    static std::string_view first_path_segment(std::string_view path) {
        if (path.empty()) return {};
        const std::size_t end = path.find('/', 1);
        return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    }

    void append_segment(std::string_view segment) {
        out_.push_back('/');
        out_ += segment;
    }

    void shorten_path() {
        const std::string_view path = path_so_far();
        const bool single_segment = !path.empty() && path.find('/', 1) == std::string_view::npos;
        if (file_ && single_segment && is_normalized_windows_drive_letter(first_path_segment(path))) return;
        const std::size_t last = path.rfind('/');
        if (last != std::string_view::npos) out_.resize(url_.path_start_ + last);
    }

    void open_query() {
        url_.query_start_ = out_.size();
        out_.push_back('?');
        state_ = State::query;
    }
    void open_fragment() {
        url_.fragment_start_ = out_.size();
        out_.push_back('#');
        state_ = State::fragment;
    }

    // "?" opens the query and "#" the fragment in every state that ends at them.
    bool enter_query_or_fragment(int c) {
        if (c == '?') {
            open_query();
            return true;
        }
        if (c == '#') {
            open_fragment();
            return true;
        }
        return false;
    }

    // Takes the base's path and query for an input that starts with c, as a relative reference
    // that names no path does; false when the input goes on with a path of its own.
    bool resolve_against_base_path(int c) {
        out_ += base_->path_view();
        if (c == '?') {
            open_query();
            return true;
        }
        if (c == '#' || c == kEof) {
            copy_query_from_base();
            if (c == '#') open_fragment();
            return true;
        }
        return false;
    }

    // Without this, a host-less path's empty first segment would read back as an authority.
    void protect_empty_first_segment() {
        if (url_.has_host_ || url_.opaque_path_ || !url_.path_view().starts_with("//")) return;
        out_.insert(url_.path_start_, "/.");
        url_.path_start_ += 2;
        if (url_.query_start_ != Url::kAbsent) url_.query_start_ += 2;
        if (url_.fragment_start_ != Url::kAbsent) url_.fragment_start_ += 2;
    }

    Failure step(int c) {
        switch (state_) {
            case State::scheme_start: return scheme_start(c);
            case State::no_scheme: return no_scheme(c);
            case State::special_relative_or_authority: return special_relative_or_authority(c);
            case State::path_or_authority: return path_or_authority(c);
            case State::relative: return relative(c);
            case State::relative_slash: return relative_slash(c);
            case State::special_authority_slashes: return special_authority_slashes(c);
            case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
            case State::authority: return authority(c);
            case State::host: return host(c);
            case State::port: return port(c);
            case State::file: return file(c);
            case State::file_slash: return file_slash(c);
            case State::file_host: return file_host(c);
            case State::path_start: return path_start(c);
            case State::path: return path(c);
            case State::opaque_path: return opaque_path(c);
            case State::query: return query(c);
            case State::fragment: return fragment(c);
        }
        return kContinue;
    }

    static bool is_scheme_byte(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

    // The scheme is the input's start up to the ":", taken in one piece.
    Failure scheme_start(int c) {
        if (!is_alpha(c)) {
            state_ = State::no_scheme;
            --p_;
            return kContinue;
        }
        std::size_t end = 1;
        while (end < input_.size() && is_scheme_byte(static_cast<unsigned char>(input_[end]))) ++end;
        if (end == input_.size() || input_[end] != ':') {
            state_ = State::no_scheme;
            p_ = -1;
            return kContinue;
        }
        p_ = static_cast<std::ptrdiff_t>(end);
        out_ += input_.substr(0, end);
        for (char& byte : out_) byte = to_lower(static_cast<unsigned char>(byte));
        out_.push_back(':');
        note_scheme();
        if (file_) {
            state_ = State::file;
        } else if (special() && base_ && base_->scheme() == url_.scheme() && !remaining().starts_with("//")) {
            state_ = State::special_relative_or_authority;
        } else if (special()) {
            // Any run of slashes and backslashes leads to the authority.
            std::size_t start = static_cast<std::size_t>(p_) + 1;
            while (start < input_.size() && (input_[start] == '/' || input_[start] == '\\')) ++start;
            return read_authority(start);
        } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++p_;
        } else {
            url_.opaque_path_ = true;
            start_path();
            state_ = State::opaque_path;
        }
        return kContinue;
    }

    Failure no_scheme(int c) {
        if (!base_ || (base_->opaque_path_ && c != '#')) return errors::kRelativeWithoutBase;
        if (base_->opaque_path_) {
            adopt_scheme(base_->scheme());
            start_path();
            url_.opaque_path_ = true;
            out_ += base_->path_view();
            copy_query_from_base();
            open_fragment();
        } else {
            state_ = base_->scheme() == "file" ? State::file : State::relative;
            --p_;
        }
        return kContinue;
    }

    Failure special_relative_or_authority(int c) {
        if (c == '/' && remaining().starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            state_ = State::relative;
            --p_;
        }
        return kContinue;
    }

    Failure path_or_authority(int c) {
        if (c == '/') {
            state_ = State::authority;
        } else {
            start_path();
            state_ = State::path;
            --p_;
        }
        return kContinue;
    }

    Failure relative(int c) {
        adopt_scheme(base_->scheme());
        if (c == '/' || is_special_backslash(c)) {
            state_ = State::relative_slash;
            return kContinue;
        }
        copy_authority_from_base();
        start_path();
        if (!resolve_against_base_path(c)) {
            shorten_path();
            state_ = State::path;
            --p_;
        }
        return kContinue;
    }

    Failure relative_slash(int c) {
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            state_ = State::authority;
        } else {
            copy_authority_from_base();
            start_path();
            state_ = State::path;
            --p_;
        }
        return kContinue;
    }

    Failure special_authority_slashes(int c) {
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining().starts_with('/')) {
            ++p_;
        } else {
            --p_;
        }
        return kContinue;
    }

    Failure special_authority_ignore_slashes(int c) {
        if (c != '/' && c != '\\') {
            state_ = State::authority;
            --p_;
        }
        return kContinue;
    }

    // Writes "//" and the credentials: the input's authority up to its last "@", split at the
    // first ":". Earlier "@"s belong to them, encoded.
    void write_credentials(std::string_view text) {
        open_authority();
        const std::size_t colon = text.find(':');
        append_percent_encoded(out_, text.substr(0, colon), EncodeSet::userinfo);
        url_.username_end_ = out_.size();
        if (colon != std::string_view::npos && colon + 1 < text.size()) {
            out_.push_back(':');
            append_percent_encoded(out_, text.substr(colon + 1), EncodeSet::userinfo);
        }
        if (out_.size() > url_.username_start()) out_.push_back('@');
        url_.host_start_ = out_.size();
    }

    // Credentials and host are runs of the input, read in place from authority_start_.
    Failure authority(int c) {
        if (!authority_started_) {
            authority_started_ = true;
            authority_start_ = credentials_start_ = static_cast<std::size_t>(p_);
        }
        if (c == '@') {
            at_sign_seen_ = true;
            authority_start_ = static_cast<std::size_t>(p_) + 1;
        } else if (ends_authority(c)) {
            const std::string_view text = input_.substr(authority_start_, static_cast<std::size_t>(p_) - authority_start_);
            if (at_sign_seen_ && text.empty()) return errors::kEmptyHost;
            if (at_sign_seen_) {
                write_credentials(input_.substr(credentials_start_, authority_start_ - 1 - credentials_start_));
            } else {
                open_authority();
            }
            // Without brackets the host ends at the first ":", so the host state can start there
            // instead of walking the same bytes again.
            const bool bracketed = text.find('[') != std::string_view::npos;
            const std::size_t host_end = bracketed ? 0 : std::min(text.find(':'), text.size());
            p_ = static_cast<std::ptrdiff_t>(authority_start_ + host_end) - 1;
            host_input_start_ = authority_start_;
            state_ = State::host;
        } else {
            take_plain_run(stops().authority);
        }
        return kContinue;
    }

    // A special URL's authority without credentials or brackets, read in one go; any other,
    // and every failure, takes the byte-by-byte way from `start`.
    Failure read_authority(std::size_t start) {
        const auto fall_back = [this, start] {
            state_ = State::authority;
            p_ = static_cast<std::ptrdiff_t>(start) - 1;
            return kContinue;
        };
        std::size_t end = start;
        std::size_t colon = std::string_view::npos;
        for (; end < input_.size(); ++end) {
            const char byte = input_[end];
            if (!kSpecialAuthorityMarks[static_cast<unsigned char>(byte)]) continue;
            if (byte == '[') return fall_back();
            if (byte != ':') break;
            colon = std::min(colon, end);
        }
        if (end < input_.size() && input_[end] == '@') return fall_back();
        const std::size_t host_end = std::min(colon, end);
        if (host_end == start) return fall_back();
        std::uint32_t port = 0;
        for (std::size_t i = host_end + 1; i < end; ++i) {
            const char digit = input_[i];
            port = is_digit(digit) ? std::min<std::uint32_t>(port * 10 + (digit - '0'), 0x10000) : 0x10000;
        }
        if (port > 0xffff) return fall_back();
        open_authority();
        if (Failure failure = take_host(input_.substr(start, host_end - start))) return failure;
        if (host_end + 1 < end) write_port(port);
        start_path();
        // The path's first "/" (or "\\") is its own; anything else already belongs to it.
        const bool slash = end < input_.size() && (input_[end] == '/' || input_[end] == '\\');
        state_ = State::path;
        p_ = static_cast<std::ptrdiff_t>(end) - (slash ? 0 : 1);
        return kContinue;
    }

    void write_port(std::uint32_t value) {
        const auto port = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme()) == port) return;
        url_.port_ = port;
        out_.push_back(':');
        out_ += std::to_string(port);
    }

    Failure take_host(std::string_view text) {
        const auto written = append_host(out_, text, !special());
        if (!written) {
            host_failure_ = written.error();
            return host_failure_.c_str();
        }
        url_.host_end_ = out_.size();
        return kContinue;
    }

    // The host is the run of input bytes from host_input_start_ to the pointer, read in place.
    Failure host(int c) {
        const std::string_view text = input_.substr(host_input_start_, static_cast<std::size_t>(p_) - host_input_start_);
        if (c == ':' && !inside_brackets_) {
            if (text.empty()) return errors::kEmptyHost;
            state_ = State::port;
            return take_host(text);
        }
        if (ends_authority(c)) {
            --p_;
            if (special() && text.empty()) return errors::kEmptyHost;
            state_ = State::path_start;
            const Failure failure = take_host(text);
            start_path();
            return failure;
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        take_plain_run(stops().host);
        return kContinue;
    }

    Failure port(int c) {
        if (is_digit(c)) {
            // Leading zeros are allowed, so only the value, capped past the range, is kept.
            for (;; ++p_) {
                port_value_ = std::min<std::uint32_t>(port_value_ * 10 + (input_[p_] - '0'), 0x10000);
                if (static_cast<std::size_t>(p_) + 1 == input_.size() || !is_digit(input_[p_ + 1])) break;
            }
            port_digits_seen_ = true;
            return kContinue;
        }
        if (!ends_authority(c)) return errors::kInvalidPort;
        if (port_digits_seen_) {
            if (port_value_ > 0xffff) return errors::kInvalidPort;
            write_port(port_value_);
        }
        start_path();
        state_ = State::path_start;
        --p_;
        return kContinue;
    }

    Failure file(int c) {
        adopt_scheme("file");
        if (c == '/' || c == '\\') {
            state_ = State::file_slash;
            return kContinue;
        }
        if (base_ && base_->scheme() == "file") {
            copy_authority_from_base();
            start_path();
            if (!resolve_against_base_path(c)) {
                if (!starts_with_windows_drive_letter(from_pointer())) {
                    shorten_path();
                } else {
                    out_.resize(url_.path_start_);
                }
                state_ = State::path;
                --p_;
            }
            return kContinue;
        }
        write_empty_host();
        start_path();
        state_ = State::path;
        --p_;
        return kContinue;
    }

    Failure file_slash(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
            return kContinue;
        }
        if (base_ && base_->scheme() == "file") {
            copy_authority_from_base();
            start_path();
            const std::string_view base_first = first_path_segment(base_->path_view());
            if (!starts_with_windows_drive_letter(from_pointer()) && is_normalized_windows_drive_letter(base_first)) {
                append_segment(base_first);
            }
        } else {
            write_empty_host();
            start_path();
        }
        state_ = State::path;
        --p_;
        return kContinue;
    }

    Failure file_host(int c) {
        if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
            buffer_.push_back(static_cast<char>(c));
            return kContinue;
        }
        --p_;
        if (is_windows_drive_letter(buffer_)) {
            // A drive letter right after "file://" is the path's first segment, not a host.
            write_empty_host();
            start_path();
            open_segment();
            out_ += buffer_;
            state_ = State::path;
            return kContinue;
        }
        state_ = State::path_start;
        open_authority();
        if (!buffer_.empty()) {
            if (auto failure = take_host(buffer_)) return failure;
            if (url_.host_view() == "localhost") out_.resize(url_.host_start_);
        }
        url_.host_end_ = out_.size();
        start_path();
        return kContinue;
    }

    Failure path_start(int c) {
        if (special()) {
            state_ = State::path;
            if (c != '/' && c != '\\') --p_;
        } else if (!enter_query_or_fragment(c) && c != kEof) {
            state_ = State::path;
            if (c != '/') --p_;
        }
        return kContinue;
    }

    // Segments are written straight into the path; the open one starts at segment_start_.
    void open_segment() {
        segment_start_ = out_.size();
        out_.push_back('/');
        segment_open_ = true;
    }

    // Ends the open segment at a "/" (or "\\"), "?", "#" or the end, dropping dot segments.
    void close_segment(bool slash) {
        const std::string_view segment = std::string_view(out_).substr(segment_start_ + 1);
        if (is_double_dot(segment)) {
            out_.resize(segment_start_);
            shorten_path();
            if (!slash) append_segment("");
        } else if (is_single_dot(segment)) {
            out_.resize(segment_start_);
            if (!slash) append_segment("");
        } else if (file_ && segment_start_ == url_.path_start_ && is_windows_drive_letter(segment)) {
            out_[url_.path_start_ + 2] = ':';
        }
        segment_open_ = false;
    }

    // Stays in the path from segment to segment instead of going round the state loop.
    Failure path(int c) {
        for (;;) {
            if (!segment_open_) open_segment();
            const bool slash = c == '/' || is_special_backslash(c);
            if (c != kEof && !slash && c != '?' && c != '#') {
                append_encoded(c, EncodeSet::path, stops().path);
            } else {
                close_segment(slash);
                if (!slash) {
                    enter_query_or_fragment(c);
                    return kContinue;
                }
            }
            if (static_cast<std::size_t>(p_) + 1 >= input_.size()) return kContinue;
            c = static_cast<unsigned char>(input_[++p_]);
        }
    }

    Failure opaque_path(int c) {
        if (enter_query_or_fragment(c)) return kContinue;
        if (c == ' ') {
            // A space just before the query or fragment is encoded so that it survives them being removed.
            const std::string_view rest = remaining();
            out_ += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
            append_encoded(c, EncodeSet::c0_control, stops().opaque_path);
        }
        return kContinue;
    }

    Failure query(int c) {
        if (c == '#') {
            open_fragment();
        } else if (c != kEof) {
            append_encoded(c, special() ? EncodeSet::special_query : EncodeSet::query, stops().query);
        }
        return kContinue;
    }

    Failure fragment(int c) {
        if (c != kEof) append_encoded(c, EncodeSet::fragment, stops().fragment);
        return kContinue;
    }

    std::string storage_;
    std::string_view input_;
    const Url* base_;
    Url url_;
    std::string& out_ = url_.href_;
    State state_ = State::scheme_start;
    std::ptrdiff_t p_ = 0;
    std::string buffer_;
    std::string host_failure_;
    std::size_t credentials_start_ = 0;
    std::size_t authority_start_ = 0;
    std::size_t segment_start_ = 0;
    bool segment_open_ = false;
    std::size_t host_input_start_ = 0;
    bool authority_started_ = false;
    bool special_ = false;
    bool file_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool port_digits_seen_ = false;
    std::uint32_t port_value_ = 0;
};

Result<Url> parse(std::string_view input, const Url* base) {
    if (input.size() > kMaxUrlBytes) return error(errors::kTooLong);
    return UrlParser(input, base).run();
}

}  // namespace hushbox::url
