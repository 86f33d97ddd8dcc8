#pragma once
// The errors of the replicated-state codecs.
//
// Every read of the byte codec (`NetReader`) and the bit codec (`BitReader`) returns its value or a
// `StateError`: one short text saying what was wrong with the bytes ("it ends too soon"). The caller
// adds what it knows (which message, which module) and drops the reader.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvale {

using StateError = Error;

namespace net_state {

class NetReader;

// "no {what} {number}": an enumeration byte out of range for the kind named ("message", "refusal",
// "happening", "entity kind", "channel", ...).
Error unknown_variant(std::string_view what, std::uint64_t number);

// None when a reader stopped at the end of its bytes, else "{} bytes left over". Decoders of a whole
// message run this after the last field, so a message with trailing bytes is refused.
Status check_all_read(std::size_t length, std::size_t position);
Status check_all_read(const NetReader& reader);

}  // namespace net_state
}  // namespace korvale
