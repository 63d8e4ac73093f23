// The 24-word recovery phrase: BIP-39 with 256 bits of entropy and the published
// English word list ("abandon" to "zoo"), compiled into the program.
//
// The phrase and the entropy are secrets, so both travel as SecureBytes. Reading a
// phrase forgives case and whitespace (any Unicode white space, runs of it, at either
// end) but nothing else: no abbreviations, and a comma or hyphen stays part of a word.
// Pure functions; safe from any thread (the word table is built once, on first use).
#pragma once

#include "Encryption/SecureBytes.h"

#include <string_view>

namespace tarvel::BIP39 {

// The 24 lower-case words of `entropy`, joined by single spaces.
// REQUIRES: entropy.size() == 32 (throws std::invalid_argument otherwise).
SecureBytes phrase(const SecureBytes& entropy);

// The 32 bytes of entropy behind a phrase. Throws CryptoError badPhrase when the text
// is not 24 words of the list, and badChecksum when the words' checksum does not match.
SecureBytes entropy(std::string_view phrase);

}  // namespace tarvel::BIP39
