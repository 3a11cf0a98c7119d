#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrik::platform {

// Byte strings travel as std::string. Decoders refuse any character outside the alphabet
// (blanks and line breaks included) and malformed padding; they return nullopt then.

// Standard alphabet ("+", "/"), padded with "=" to a multiple of 4.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

// URL-safe alphabet ("-", "_"), with or without "=" padding. Decoding with padding requires it;
// decoding without refuses it.
std::string base64UrlEncode(std::string_view bytes, bool padding);
std::optional<std::string> base64UrlDecode(std::string_view text, bool padding);

// Two lower-case hexadecimal digits per byte, high half first. Decoding takes either case.
std::string hexEncode(std::string_view bytes);
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace zentrik::platform
