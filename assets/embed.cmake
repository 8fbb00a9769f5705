# Turns one file into a C++ source that returns its bytes:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed.cmake
# defines std::span<const unsigned char> brisken::assets::<name>().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 32 bytes a line keeps the generated file readable by tools that dislike long lines.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by assets/embed.cmake; do not edit.
#include <cstddef>
#include <span>

namespace brisken::assets {
namespace {
const unsigned char data[${size}] = {
${bytes}
};
}  // namespace

std::span<const unsigned char> ${FUNCTION}() { return {data, sizeof data}; }

}  // namespace brisken::assets
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
