#include "services/common/public_keys.hpp"

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "services/common/bytes.hpp"

namespace hushbox::services {
namespace {

struct FreeNumber {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct FreeContext {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Number = std::unique_ptr<BIGNUM, FreeNumber>;

Number number() {
    Number made(BN_new());
    if (!made) throw std::bad_alloc();
    return made;
}

Number word(unsigned long value) {
    Number made = number();
    BN_set_word(made.get(), value);
    return made;
}

// 2^255 - 19.
Number field_prime() {
    Number p = number();
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    return p;
}

// The 255 low bits of a little-endian 32-byte key; the caller keeps key.size() == 32.
Number low_bits(std::string_view key, bool& top_bit) {
    std::array<unsigned char, 32> bytes;
    std::copy(key.begin(), key.end(), bytes.begin());
    top_bit = (bytes[31] & 0x80) != 0;
    bytes[31] &= 0x7f;
    Number value(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!value) throw std::bad_alloc();
    return value;
}

// Canonical encodings of the points of small order: the identity, the point of order 2, the
// two of order 4 (y = 0) and the four of order 8.
constexpr const char* kSmallOrderEd25519[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

// The u-coordinates of order 8, canonical; 0, 1 and p - 1 are computed.
constexpr const char* kOrderEightX25519[] = {
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
};

}  // namespace

bool decodes_as_ed25519_point(std::string_view key) {
    if (key.size() != 32) return false;
    std::unique_ptr<BN_CTX, FreeContext> context(BN_CTX_new());
    if (!context) throw std::bad_alloc();
    BN_CTX* ctx = context.get();
    // Read only after they are made, so every thread shares them.
    static const Number p = field_prime();
    static const Number d = [] {
        // d = -121665 / 121666 (mod p)
        std::unique_ptr<BN_CTX, FreeContext> made_in(BN_CTX_new());
        if (!made_in) throw std::bad_alloc();
        Number value = number();
        if (!BN_mod_inverse(value.get(), word(121666).get(), p.get(), made_in.get())) {
            throw std::runtime_error("no inverse");
        }
        BN_mod_mul(value.get(), value.get(), word(121665).get(), p.get(), made_in.get());
        BN_mod_sub(value.get(), p.get(), value.get(), p.get(), made_in.get());
        return value;
    }();
    bool x_odd = false;
    const Number y = low_bits(key, x_odd);
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1; v is never 0 since d is not a square.
    Number y2 = number();
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx);
    Number u = number();
    BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx);
    if (BN_is_zero(u.get())) return !x_odd;  // x = 0 has no odd form
    Number v = number();
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx);
    BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx);
    // u / v = u v / v^2 is a square exactly when u v is; for the prime p the Kronecker symbol is
    // Legendre's, without the exponentiation of Euler's criterion or any inverse.
    Number uv = number();
    BN_mod_mul(uv.get(), u.get(), v.get(), p.get(), ctx);
    const int symbol = BN_kronecker(uv.get(), p.get(), ctx);
    if (symbol == -2) throw std::runtime_error("Kronecker symbol failed");
    return symbol == 1;
}

bool is_small_order_ed25519(std::string_view key) {
    const std::string hex = to_hex(key);
    return std::any_of(std::begin(kSmallOrderEd25519), std::end(kSmallOrderEd25519),
                       [&hex](const char* point) { return hex == point; });
}

bool is_low_order_x25519(std::string_view key) {
    if (key.size() != 32) return false;
    std::unique_ptr<BN_CTX, FreeContext> context(BN_CTX_new());
    if (!context) throw std::bad_alloc();
    const Number p = field_prime();
    bool ignored = false;
    Number u = low_bits(key, ignored);
    BN_nnmod(u.get(), u.get(), p.get(), context.get());
    std::array<unsigned char, 32> reduced{};
    BN_bn2lebinpad(u.get(), reduced.data(), static_cast<int>(reduced.size()));
    const std::string hex = to_hex(std::string_view(reinterpret_cast<const char*>(reduced.data()), reduced.size()));

    Number minus_one = field_prime();
    BN_sub_word(minus_one.get(), 1);
    if (BN_is_zero(u.get()) || BN_is_one(u.get()) || BN_cmp(u.get(), minus_one.get()) == 0) return true;
    return std::any_of(std::begin(kOrderEightX25519), std::end(kOrderEightX25519),
                       [&hex](const char* point) { return hex == point; });
}

}  // namespace hushbox::services
