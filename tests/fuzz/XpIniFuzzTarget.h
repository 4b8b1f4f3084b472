// One fuzz input through the property-list codec and the strings catalogue.
// Shared by the libFuzzer harness and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xpfuzz {

// Loads the bytes as a document (raw and as UTF-16 text), checks that what
// it writes reads back and writes the same, and runs catalogue lookups over
// the keys and texts found. Returns an empty string, or what went wrong.
std::string RunPlistInput(const std::uint8_t* data, std::size_t size);

}  // namespace xpfuzz
