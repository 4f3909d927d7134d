# Writes INPUT as a C++ byte array named SYMBOL (a std::span in namespace hushbox) to OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR count "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace hushbox {\nnamespace {\nconstexpr std::uint8_t kBytes[${count}] = {\n    ${bytes}\n};\n}  // namespace\nextern const std::span<const std::uint8_t> ${SYMBOL};\nconst std::span<const std::uint8_t> ${SYMBOL}{kBytes};\n}  // namespace hushbox\n")
