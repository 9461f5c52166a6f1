# Writes a C++ source whose function NAME gives the bytes of INPUT:
#   cmake -DINPUT=in.png -DOUTPUT=out.cpp -DNAME=tray_icon_png -P embed_bytes.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <span>

namespace kavrix::desktop {
namespace {
const unsigned char bytes[] = {
    ${bytes}
};
}  // namespace

std::span<const unsigned char> ${NAME}() { return bytes; }

}  // namespace kavrix::desktop
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
