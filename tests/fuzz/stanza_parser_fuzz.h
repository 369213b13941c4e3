#pragma once

#include <cstddef>
#include <cstdint>

namespace morvex::test {

// Parses one input as a received message stanza; every failure must be a clean exception.
// Decryption is a stub ("STUB:" + plaintext) so that the encrypted roads are reached.
void fuzzStanzaParser(const std::uint8_t *data, std::size_t size);

} // namespace morvex::test
