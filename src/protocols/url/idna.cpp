#include "protocols/url/idna.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "protocols/url/url_errors.hpp"

namespace hushbox::url {
namespace {

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

struct Processor {
    IdnaHandle idna;
    UErrorCode status = U_ZERO_ERROR;
};

// ICU's UTS #46 object is immutable once made and safe to share between threads.
const Processor& processor() {
    static const Processor shared = [] {
        Processor made;
        made.idna.reset(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &made.status));
        return made;
    }();
    return shared;
}

// ICU always reports these; the Standard turns their checks off (VerifyDnsLength and
// CheckHyphens false), so they do not fail a domain.
constexpr std::uint32_t kErrorsTheStandardIgnores = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

Result<std::string> icu_failure(UErrorCode status) {
    return error(std::string(errors::kIdnaFailed) + u_errorName(status));
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return error(errors::kDomainTooLong);
    const Processor& shared = processor();
    if (!shared.idna) return icu_failure(shared.status);

    // Mapping rarely grows a domain by much; one retry covers the cases where it does.
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length = uidna_nameToASCII_UTF8(shared.idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()),
                                                           out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return icu_failure(status);
        if ((info.errors & ~kErrorsTheStandardIgnores) != 0) return error(errors::kInvalidDomainName);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return icu_failure(U_BUFFER_OVERFLOW_ERROR);
}

}  // namespace hushbox::url
