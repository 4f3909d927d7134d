#include "platform/url/idna.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace hushbox::url {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
}

// UTF-8 of the full stops that UTS #46 maps to ".": U+3002, U+FF0E, U+FF61.
std::size_t label_separator_length(std::string_view text, std::size_t i) {
    if (text[i] == '.') return 1;
    if (text.substr(i, 3) == "\xe3\x80\x82" || text.substr(i, 3) == "\xef\xbc\x8e" || text.substr(i, 3) == "\xef\xbd\xa1") return 3;
    return 0;
}

void append_lowercase(std::string& out, std::string_view ascii) {
    for (char c : ascii) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
}

// Labels go to libidn2 one at a time: it would otherwise enforce DNS length limits, which the
// URL Standard leaves off, and plain ASCII labels need none of its work.
bool append_label(std::string& out, std::string_view label) {
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        append_lowercase(out, label);
        return true;
    }
    // The bare prefix decodes to an empty label under UTS #46, which nothing here forbids;
    // libidn2 calls its empty Punycode invalid.
    if (label.size() == 4 && starts_with_ace_prefix(label)) {
        out += "xn--";
        return true;
    }
    const std::string terminated(label);
    char* converted = nullptr;
    const int rc = idn2_to_ascii_8z(terminated.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, decltype(&std::free)> owned(converted, &std::free);
    if (rc != IDN2_OK || converted == nullptr) return false;
    out += converted;
    return true;
}

}  // namespace

bool has_ace_label(std::string_view lowercase_domain) {
    for (std::size_t at = lowercase_domain.find("xn--"); at != std::string_view::npos; at = lowercase_domain.find("xn--", at + 1)) {
        if (at == 0 || lowercase_domain[at - 1] == '.') return true;
    }
    return false;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    std::size_t label_start = 0;
    for (std::size_t i = 0; i <= domain.size();) {
        const std::size_t separator = i < domain.size() ? label_separator_length(domain, i) : 1;
        if (separator == 0) {
            ++i;
            continue;
        }
        if (!append_label(out, domain.substr(label_start, i - label_start))) return std::nullopt;
        if (i < domain.size()) out.push_back('.');
        i += separator;
        label_start = i;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace hushbox::url
