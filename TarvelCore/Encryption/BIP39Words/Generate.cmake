# Turns the BIP-39 English word list into a C++ array, after checking that the file
# is byte for byte the published list. Run by the build: cmake -DWORDS=<english.txt>
# -DOUTPUT=<.cpp> -DEXPECTED_SHA256=<hex> -P Generate.cmake
file(SHA256 "${WORDS}" actual)
if(NOT actual STREQUAL EXPECTED_SHA256)
  message(FATAL_ERROR "${WORDS}: SHA-256 is ${actual}, expected ${EXPECTED_SHA256}; "
                      "the recovery-phrase word list must be the published BIP-39 English list")
endif()
file(STRINGS "${WORDS}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${WORDS}: ${count} words, expected 2048")
endif()
set(body "")
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${WORDS}: unexpected word '${word}'")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from BIP39Words/english.txt by BIP39Words/Generate.cmake; do not edit.
namespace tarvel::BIP39::detail {
extern const char* const englishWords[2048];
const char* const englishWords[2048] = {
${body}};
}  // namespace tarvel::BIP39::detail
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
