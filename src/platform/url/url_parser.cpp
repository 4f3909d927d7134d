// The basic URL parser of the WHATWG URL Standard (without state override: no setters),
// run byte by byte over UTF-8; every code point outside ASCII is percent-encoded wherever
// it lands, so working on its bytes gives the same text as working on code points.
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/url/host.hpp"
#include "platform/url/percent_encoding.hpp"
#include "platform/url/scheme.hpp"
#include "platform/url/url.hpp"
#include "platform/url/url_errors.hpp"

namespace hushbox::url {
namespace {

// Lies outside 0 to 255, and run() converts each byte to unsigned char first, so no input byte can
// be mistaken for the end.
constexpr int kEof = -1;
// Applied to the input in parse() and again to the result in run(), because percent-encoding turns
// one byte into three.
constexpr std::size_t kMaxUrlBytes = std::numeric_limits<std::uint32_t>::max();

enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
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

// The letter must be a whole segment: "C|" and "C:/x" match, "C:x" does not.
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

// A percent-encoded dot counts as a dot, so "%2E" is the current segment and ".%2e" the parent.
bool is_single_dot(std::string_view segment) {
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
           equals_ignoring_case(segment, "%2e%2e");
}

// Without the cast, bytes from 0x80 up would be negative where char is signed, and the ends of
// UTF-8 text would be trimmed away.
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

struct StopTables {
    StopTable authority, host, path, query, fragment, opaque_path;
};

// In special schemes "\" delimits like "/", so it stops authority, host and path runs here but not
// in kOtherStops. The initialisers must follow the field order of StopTables.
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

// Leading and trailing C0 controls and spaces go, and so does every tab and newline; the
// input is copied only when it holds a tab or newline.
std::string_view preprocess(std::string_view input, std::string& storage) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    // The empty test below has to come before these calls: an empty view may hold a null pointer,
    // which memchr must not be given.
    const auto holds = [input](char c) { return std::memchr(input.data(), c, input.size()) != nullptr; };
    if (input.empty() || (!holds('\t') && !holds('\n') && !holds('\r'))) return input;
    storage.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
    // The result points into storage, or into the caller's input on the early return, so both must
    // outlive the view.
    return storage;
}

}  // namespace

// A state machine over input_: run() feeds one byte or kEof to step(), which calls the method of
// the current state. The methods fill url_, move the pointer p_ and choose the next state. An
// object is good for one run, since run() moves url_ out.
class UrlParser {
public:
    UrlParser(std::string_view input, const Url* base) : input_(preprocess(input, storage_)), base_(base) {}

    // The pointer moves on by one after each step. A state that wants the next state to see the
    // same byte therefore does --p_ first, and one that wants to skip a byte does ++p_. At the end
    // of input --p_ also keeps the loop going, so the next state gets kEof as well and can finish
    // its part.
    Result<Url> run() {
        const auto n = static_cast<std::ptrdiff_t>(input_.size());
        for (;;) {
            const int c = p_ < n ? static_cast<unsigned char>(input_[p_]) : kEof;
            if (Failure failure = step(c)) return error(failure);
            if (p_ >= n) break;
            ++p_;
        }
        if (url_.href_size() > kMaxUrlBytes) return error(errors::kTooLong);
        return std::move(url_);
    }

private:
    // A description from url_errors.hpp, or kContinue. Host failures arrive as text, kept in
    // host_failure_ so that the pointer stays valid.
    using Failure = const char*;
    static constexpr Failure kContinue = nullptr;

    bool special() const { return special_; }
    // At the end of input next lies one past the size, where substr would throw; the check gives
    // an empty view instead.
    std::string_view remaining() const {
        const std::size_t next = static_cast<std::size_t>(p_) + 1;
        return next <= input_.size() ? input_.substr(next) : std::string_view();
    }
    std::string_view from_pointer() const { return input_.substr(static_cast<std::size_t>(p_)); }
    const StopTables& stops() const { return special_ ? kSpecialStops : kOtherStops; }

    // The bytes from the pointer up to the next stop byte; the pointer is left on the last of them.
    std::string_view take_plain_run(const StopTable& stop) {
        // The first byte is taken without a test, so the caller must have dealt with delimiters
        // and bytes to encode. On "abc?d" with the pointer at "a" this returns "abc" and leaves
        // the pointer on "c"; run() then moves to "?".
        const auto start = static_cast<std::size_t>(p_);
        std::size_t end = start + 1;
        while (end < input_.size() && !stop[static_cast<unsigned char>(input_[end])]) ++end;
        p_ = static_cast<std::ptrdiff_t>(end) - 1;
        return input_.substr(start, end - start);
    }
    // Appends c percent-encoded when the set holds it, else c and the plain run after it.
    void append_encoded(std::string& out, int c, EncodeSet set, const StopTable& stop) {
        if (in_encode_set(static_cast<unsigned char>(c), set)) {
            append_percent_encoded(out, static_cast<unsigned char>(c), set);
        } else {
            out += take_plain_run(stop);
        }
    }
    bool is_special_backslash(int c) const { return special() && c == '\\'; }
    bool ends_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || is_special_backslash(c);
    }

    // The scheme must be set through here, because special_ and file_ are worked out from it and
    // steer the later states.
    void set_scheme(std::string scheme) {
        url_.scheme_ = std::move(scheme);
        special_ = is_special_scheme(url_.scheme_);
        file_ = url_.scheme_ == "file";
    }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    // The search starts at 1 to pass the leading "/": true for "/C:", false for "/C:/x" and for an
    // empty path.
    bool has_single_segment() const {
        return !url_.path_.empty() && url_.path_.find('/', 1) == std::string::npos;
    }

    // Returns a view into the given URL's path. For "/C:/x" the next slash is at 3, so two bytes
    // from index 1 give "C:".
    std::string_view first_path_segment(const Url& url) const {
        const std::string_view path = url.path_;
        if (path.empty()) return {};
        const std::size_t end = path.find('/', 1);
        return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    }

    void append_segment(std::string_view segment) {
        url_.path_.push_back('/');
        url_.path_ += segment;
    }

    // Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A file
    // path that is just a drive, such as "/C:", stays, so ".." cannot climb above the drive.
    void shorten_path() {
        if (file_ && has_single_segment() &&
            is_normalized_windows_drive_letter(first_path_segment(url_))) {
            return;
        }
        const std::size_t last = url_.path_.rfind('/');
        if (last != std::string::npos) url_.path_.erase(last);
    }

    // "?" opens the query and "#" the fragment in every state that ends at them.
    bool enter_query_or_fragment(int c) {
        if (c == '?') {
            url_.query_.emplace();
            state_ = State::query;
            return true;
        }
        if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
            return true;
        }
        return false;
    }

    Failure step(int c) {
        switch (state_) {
            case State::scheme_start: return scheme_start(c);
            case State::scheme: return scheme(c);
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

    // The letter is not stored: scheme() later cuts the whole scheme out of the input.
    Failure scheme_start(int c) {
        if (is_alpha(c)) {
            state_ = State::scheme;
        } else {
            state_ = State::no_scheme;
            --p_;
        }
        return kContinue;
    }

    static bool is_scheme_byte(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

    // The scheme is the input's start up to the ":", taken in one piece once the ":" is seen.
    Failure scheme(int c) {
        if (is_scheme_byte(c)) {
            while (static_cast<std::size_t>(p_) + 1 < input_.size() && is_scheme_byte(static_cast<unsigned char>(input_[p_ + 1]))) ++p_;
            return kContinue;
        }
        // What looked like a scheme was the start of a relative reference, such as "a/b". run()
        // raises -1 to 0, so no_scheme starts again at the first byte.
        if (c != ':') {
            state_ = State::no_scheme;
            p_ = -1;
            return kContinue;
        }
        // Nothing precedes the scheme in input_, so the position of ":" is also its length: 4 for
        // "HTTP:".
        std::string scheme(input_.substr(0, static_cast<std::size_t>(p_)));
        for (char& byte : scheme) byte = to_lower(static_cast<unsigned char>(byte));
        set_scheme(std::move(scheme));
        // "file" is a special scheme too, so it has to be tested before the special branches,
        // which lead to credentials and ports.
        if (file_) {
            state_ = State::file;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            // "http:x" against an http base is a relative reference. Without such a base the next
            // branch applies and "x" becomes the host.
            state_ = State::special_relative_or_authority;
        } else if (special()) {
            state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            // Skips the "/" just seen in remaining(), so path_or_authority gets the byte after it.
            // For "a:/x" that is "x", and open_segment() writes the "/" again.
            ++p_;
        } else {
            url_.opaque_path_ = true;
            state_ = State::opaque_path;
        }
        return kContinue;
    }

    Failure no_scheme(int c) {
        // A base with an opaque path has no segments to resolve against, so it accepts nothing but
        // a reference that starts with "#".
        if (!base_ || (base_->opaque_path_ && c != '#')) return errors::kRelativeWithoutBase;
        // Everything but the base's fragment is taken over. The "#" is used up here, so there is
        // no step back.
        if (base_->opaque_path_) {
            set_scheme(base_->scheme_);
            url_.path_ = base_->path_;
            url_.opaque_path_ = true;
            url_.query_ = base_->query_;
            url_.fragment_.emplace();
            state_ = State::fragment;
        } else {
            state_ = base_->scheme_ == "file" ? State::file : State::relative;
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
            state_ = State::path;
            --p_;
        }
        return kContinue;
    }

    Failure relative(int c) {
        // Has to come first: is_special_backslash below depends on the scheme, and a relative
        // reference brings none of its own.
        set_scheme(base_->scheme_);
        if (c == '/' || is_special_backslash(c)) {
            state_ = State::relative_slash;
            return kContinue;
        }
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        // An empty reference keeps the base's path and query, and "?q" replaces the query alone.
        // Otherwise the query goes and the last segment is replaced: "x" against "/a/b" shortens
        // the path to "/a", and the path state makes it "/a/x".
        if (!enter_query_or_fragment(c) && c != kEof) {
            url_.query_.reset();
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
            // A single slash keeps the base's authority but not its path or query, so "/x" starts
            // from an empty path.
            copy_authority_from_base();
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

    // Credentials and host are runs of the input, read in place from authority_start_.
    Failure authority(int c) {
        // Plain runs move the pointer by many bytes at once, so the start is recorded on the first
        // step in this state.
        if (!authority_started_) {
            authority_started_ = true;
            authority_start_ = static_cast<std::size_t>(p_);
        }
        // The bytes since the start or the last "@": credentials if another "@" follows, else host
        // and port.
        const std::string_view text = input_.substr(authority_start_, static_cast<std::size_t>(p_) - authority_start_);
        if (c == '@') {
            // A second "@" belongs to the credentials, encoded.
            if (at_sign_seen_) (password_token_seen_ ? url_.password_ : url_.username_) += "%40";
            at_sign_seen_ = true;
            // For "u:p@q@h" the first "@" gives username "u" and password "p". The second adds
            // "%40" and then "q", so the password ends as "p%40q" and "h" is left for the host.
            // Only the first ":" separates; later ones are part of the password.
            for (char byte : text) {
                if (byte == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
                append_percent_encoded(target, static_cast<unsigned char>(byte), EncodeSet::userinfo);
            }
            authority_start_ = static_cast<std::size_t>(p_) + 1;
        } else if (ends_authority(c)) {
            // Credentials need a host whatever the scheme, so "u@" followed by "/" fails here.
            if (at_sign_seen_ && text.empty()) return errors::kEmptyHost;
            // Without brackets the host ends at the first ":", so the host state can start there
            // instead of walking the same bytes again.
            const bool bracketed = text.find('[') != std::string_view::npos;
            // For "h:80" the first ":" is at 1, so after run() moves on, the host state begins at
            // that ":" with "h" as its text. With brackets it walks from the start, because the
            // colons inside an IPv6 address must not end the host.
            const std::size_t host_end = bracketed ? 0 : std::min(text.find(':'), text.size());
            p_ = static_cast<std::ptrdiff_t>(authority_start_ + host_end) - 1;
            host_start_ = authority_start_;
            state_ = State::host;
        } else {
            take_plain_run(stops().authority);
        }
        return kContinue;
    }

    Failure take_host(std::string_view text) {
        auto parsed = parse_host(text, !special());
        if (!parsed) {
            host_failure_ = parsed.error();
            return host_failure_.c_str();
        }
        url_.host_ = std::move(parsed.value());
        return kContinue;
    }

    // The host is the run of input bytes from host_start_ to the pointer, read in place.
    Failure host(int c) {
        const std::string_view text = input_.substr(host_start_, static_cast<std::size_t>(p_) - host_start_);
        // In "[::1]:80" the colons between the brackets are host text. The "]" clears the flag, so
        // the next ":" opens the port with "[::1]" as the host.
        if (c == ':' && !inside_brackets_) {
            if (text.empty()) return errors::kEmptyHost;
            state_ = State::port;
            return take_host(text);
        }
        if (ends_authority(c)) {
            // path_start has to see the byte that ended the host, since it may be "?" or "#".
            --p_;
            if (special() && text.empty()) return errors::kEmptyHost;
            state_ = State::path_start;
            return take_host(text);
        }
        // Both brackets are in the host stop table, so each one gets a step of its own and the
        // flag cannot miss it inside a run.
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        take_plain_run(stops().host);
        return kContinue;
    }

    Failure port(int c) {
        if (is_digit(c)) {
            // Leading zeros are allowed, so only the value, capped past the range, is kept.
            port_value_ = std::min<std::uint32_t>(port_value_ * 10 + (c - '0'), 0x10000);
            port_digits_seen_ = true;
            return kContinue;
        }
        if (!ends_authority(c)) return errors::kInvalidPort;
        // A ":" without digits is no error: "h:/" simply has no port.
        if (port_digits_seen_) {
            // The cap of 65536 lies just above the range, so "99999" is held at 65536 and refused
            // here, while "00080" gives 80. Capping after each digit also keeps the multiplication
            // from overflowing.
            if (port_value_ > 0xffff) return errors::kInvalidPort;
            const auto port = static_cast<std::uint16_t>(port_value_);
            // A default port is left out, so an http URL with ":80" serialises like one without a
            // port.
            if (default_port(url_.scheme_) == port) {
                url_.port_.reset();
            } else {
                url_.port_ = port;
            }
        }
        state_ = State::path_start;
        --p_;
        return kContinue;
    }

    Failure file(int c) {
        // no_scheme also leads here, with no scheme set yet. The host becomes present but empty,
        // which is what puts "//" into href for a file URL.
        set_scheme("file");
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
            state_ = State::file_slash;
            return kContinue;
        }
        if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_ = base_->path_;
            url_.query_ = base_->query_;
            if (!enter_query_or_fragment(c) && c != kEof) {
                url_.query_.reset();
                // A reference with its own drive letter replaces the base's path as a whole:
                // "D|/y" against "/C:/a" becomes "/D:/y". Without one, the last segment is dropped
                // as in relative().
                if (!starts_with_windows_drive_letter(from_pointer())) {
                    shorten_path();
                } else {
                    url_.path_.clear();
                }
                state_ = State::path;
                --p_;
            }
            return kContinue;
        }
        state_ = State::path;
        --p_;
        return kContinue;
    }

    Failure file_slash(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
            return kContinue;
        }
        if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            const std::string_view base_first = first_path_segment(*base_);
            // A path from the root stays on the base's drive: "/x" against "/C:/a" becomes
            // "/C:/x". It does not when the reference names a drive itself.
            if (!starts_with_windows_drive_letter(from_pointer()) && is_normalized_windows_drive_letter(base_first)) {
                append_segment(base_first);
            }
        }
        state_ = State::path;
        --p_;
        return kContinue;
    }

    // File URLs have no credentials or port, so "@" and ":" are collected with the rest and go to
    // the host parser.
    Failure file_host(int c) {
        if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
            buffer_.push_back(static_cast<char>(c));
            return kContinue;
        }
        // Both outcomes below need the terminator again: it closes the drive segment or starts the
        // path.
        --p_;
        if (is_windows_drive_letter(buffer_)) {
            // A drive letter right after "file://" is the path's first segment, not a host.
            open_segment();
            // The segment stays open, so path() closes it at the terminator and turns the "|" of
            // "C|" into ":".
            url_.path_ += buffer_;
            buffer_.clear();
            state_ = State::path;
            return kContinue;
        }
        state_ = State::path_start;
        if (buffer_.empty()) {
            url_.host_.emplace();
            return kContinue;
        }
        if (auto failure = take_host(buffer_)) return failure;
        buffer_.clear();
        // In a file URL "localhost" means the same as no host, so both spellings serialise alike.
        if (url_.host_ == "localhost") url_.host_->clear();
        return kContinue;
    }

    Failure path_start(int c) {
        // A special URL gets a path even at the end of input: the step back hands kEof to path(),
        // which writes "/". For other schemes the path stays empty when nothing follows the host.
        if (special()) {
            state_ = State::path;
            // A slash is used up here because open_segment() writes its own; any other byte is the
            // first of the segment.
            if (c != '/' && c != '\\') --p_;
        } else if (!enter_query_or_fragment(c) && c != kEof) {
            state_ = State::path;
            if (c != '/') --p_;
        }
        return kContinue;
    }

    // Segments are written straight into the path; the open one starts at segment_start_.
    void open_segment() {
        segment_start_ = url_.path_.size();
        url_.path_.push_back('/');
        segment_open_ = true;
    }

    Failure path(int c) {
        // Opening at the next step, even at kEof, is what keeps a trailing slash: after "/a" and
        // its "/", the end opens an empty segment and the path becomes "/a/".
        if (!segment_open_) open_segment();
        const bool slash = c == '/' || is_special_backslash(c);
        if (c != kEof && !slash && c != '?' && c != '#') {
            append_encoded(url_.path_, c, EncodeSet::path, stops().path);
            return kContinue;
        }
        // Dot segments can be told only once the segment is complete, so it is written first and
        // taken back if needed.
        const std::string_view segment = std::string_view(url_.path_).substr(segment_start_ + 1);
        // At the end of "/a/b/.." the resize leaves "/a/b", shorten_path() gives "/a", and the
        // empty segment makes it "/a/". When a slash follows, the next segment brings its own "/",
        // so nothing is added.
        if (is_double_dot(segment)) {
            url_.path_.resize(segment_start_);
            shorten_path();
            if (!slash) append_segment("");
        } else if (is_single_dot(segment)) {
            url_.path_.resize(segment_start_);
            if (!slash) append_segment("");
        } else if (file_ && segment_start_ == 0 && is_windows_drive_letter(segment)) {
            // Index 0 is the slash and 1 the letter, so 2 is the ":" or "|". Just the first
            // segment of a file path is normalised.
            url_.path_[2] = ':';
        }
        segment_open_ = false;
        // A slash or the end changes nothing here, and the state stays path for the next segment.
        enter_query_or_fragment(c);
        return kContinue;
    }

    Failure opaque_path(int c) {
        if (enter_query_or_fragment(c)) return kContinue;
        if (c == ' ') {
            // A space just before the query or fragment is encoded so that it survives them being removed.
            const std::string_view rest = remaining();
            // With two spaces before "?", the first sees a space next and stays as it is; only the
            // second becomes "%20". The opaque_path stop table lists the space so that each one
            // arrives here by itself.
            url_.path_ += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
            append_encoded(url_.path_, c, EncodeSet::c0_control, stops().opaque_path);
        }
        return kContinue;
    }

    Failure query(int c) {
        // Only "#" ends a query; a further "?" is data, so "?b?c" holds "b?c".
        if (c == '#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
        } else if (c != kEof) {
            append_encoded(*url_.query_, c, special() ? EncodeSet::special_query : EncodeSet::query, stops().query);
        }
        return kContinue;
    }

    Failure fragment(int c) {
        // Nothing ends a fragment but the end of input, so a further "#" is part of its text.
        if (c != kEof) append_encoded(*url_.fragment_, c, EncodeSet::fragment, stops().fragment);
        return kContinue;
    }

    // Must stay declared before input_: members are initialised in this order, and preprocess()
    // writes to storage_ while input_ is being set.
    std::string storage_;
    std::string_view input_;
    // Not owned, and null without a base; it has to live until run() returns.
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Signed, because it is -1 between a step back at the first byte and the increment in run().
    std::ptrdiff_t p_ = 0;
    std::string buffer_;
    std::string host_failure_;
    std::size_t authority_start_ = 0;
    // The index of the open segment's "/" in url_.path_; meaningful while segment_open_ is set.
    std::size_t segment_start_ = 0;
    bool segment_open_ = false;
    std::size_t host_start_ = 0;
    bool authority_started_ = false;
    bool special_ = false;
    bool file_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    bool port_digits_seen_ = false;
    std::uint32_t port_value_ = 0;
};

Result<Url> parse(std::string_view input, const Url* base) {
    // Counts the raw input, before spaces, tabs and newlines are removed, so an oversized input is
    // refused without being scanned.
    if (input.size() > kMaxUrlBytes) return error(errors::kTooLong);
    return UrlParser(input, base).run();
}

}  // namespace hushbox::url
