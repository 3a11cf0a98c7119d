/*
 * Turns byte strings into Base64 or hexadecimal text and back. The four Base64 entry points share
 * one encoder and one decoder, steered by an alphabet pointer and a padding flag, and the decoder
 * looks characters up in a reverse table built from the same alphabet. Hex works on one byte, or
 * one pair of digits, at a time. A decoder that meets input it cannot read returns nullopt and
 * drops what it had built so far.
 */
#include "platform/crypto/encoding.h"

#include <array>
#include <cstdint>

namespace zentrik::platform {
namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool padding) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over its
    // neighbours. "Man" packs to 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) |
                       (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t left = bytes.size() - i;
  if (left == 1) {
    // One byte fills the first character and two bits of the second; the rest of that character is
    // zero, so "M" gives "TQ==".
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (padding) out += "==";
  } else if (left == 2) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (padding) out += '=';
  }
  return out;
}

std::array<int8_t, 256> reverse(const char* alphabet) {
  std::array<int8_t, 256> table{};
  // 0 is the value of 'A', so characters outside the alphabet need a negative mark.
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

std::optional<std::string> decode(std::string_view text, const char* alphabet, bool padding) {
  static const std::array<int8_t, 256> kStd = reverse(kStdAlphabet);
  static const std::array<int8_t, 256> kUrl = reverse(kUrlAlphabet);
  // The alphabet is told by address, not by content, so callers must pass one of the two constants
  // above.
  const std::array<int8_t, 256>& table = alphabet == kStdAlphabet ? kStd : kUrl;
  if (padding) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" come off; a third stays in the text and fails the table lookup.
    if (!text.empty() && text.back() == '=') text.remove_suffix(1);
    if (!text.empty() && text.back() == '=') text.remove_suffix(1);
  }
  // A lone character left over after whole groups of four cannot hold a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int8_t v = table[static_cast<uint8_t>(c)];
    if (v < 0) return std::nullopt;
    // Bits already written out are never cleared: they shift off the top of the unsigned
    // accumulator, and the mask below keeps just the current byte.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStdAlphabet, true); }

std::optional<std::string> base64Decode(std::string_view text) {
  return decode(text, kStdAlphabet, true);
}

std::string base64UrlEncode(std::string_view bytes, bool padding) {
  return encode(bytes, kUrlAlphabet, padding);
}

std::optional<std::string> base64UrlDecode(std::string_view text, bool padding) {
  return decode(text, kUrlAlphabet, padding);
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  // The even length also keeps text[i + 1] in range in the loop.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4f" gives 4 << 4 | 15 = 79, the letter 'O'.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace zentrik::platform
