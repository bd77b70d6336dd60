# Writes OUTPUT, a C++ source holding the bytes of INPUT as an array that is
# registered as resource TYPE/ID. Run with cmake -P.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"pal/resources.h\"
namespace {
const unsigned char kData[] = {
${bytes}
};
const pal::detail::ResourceRegistration kRegistration(\"${TYPE}\", ${ID}, kData, ${size});
} // namespace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
