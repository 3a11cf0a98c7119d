/*
 * Keeps header fields in order as offset-and-length entries into one text buffer and finds them by
 * a linear scan that ignores ASCII case. Offsets stay right when the buffer grows and moves, but
 * the views returned by get(), values() and at() point into it and must not be used after the list
 * changes.
 */
#include "platform/http/headers.h"

#include <algorithm>

namespace zentrik::platform::http {
namespace {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

// `name` and `value` must not be views into this same list, because the first append may move the
// buffer.
void Headers::add(std::string_view name, std::string_view value) {
  if (entries_.empty() && buf_.capacity() < 256) {
    // A typical answer's fields fit, so building one costs no regrowth.
    buf_.reserve(256);
    entries_.reserve(8);
  }
  Entry e;
  // No separators are stored: a first field `Host` with value `a` gets name_pos 0, name_len 4,
  // value_pos 4 and value_len 1.
  e.name_pos = static_cast<std::uint32_t>(buf_.size());
  e.name_len = static_cast<std::uint32_t>(name.size());
  buf_.append(name);
  e.value_pos = static_cast<std::uint32_t>(buf_.size());
  e.value_len = static_cast<std::uint32_t>(value.size());
  buf_.append(value);
  entries_.push_back(e);
}

void Headers::remove(std::string_view n) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return equalsIgnoreCase(name(e), n); }),
                 entries_.end());
  // Removed text stays in the buffer while other entries remain, since their offsets count from
  // its start.
  if (entries_.empty()) buf_.clear();
}

void Headers::clear() {
  // A huge head (up to the server's limit) should not pin its buffer to an idle connection.
  if (buf_.capacity() > 16 * 1024)
    std::string().swap(buf_);
  else
    buf_.clear();
  entries_.clear();
}

bool Headers::has(std::string_view n) const { return get(n).has_value(); }

std::optional<std::string_view> Headers::get(std::string_view n) const {
  for (const Entry& e : entries_)
    if (equalsIgnoreCase(name(e), n)) return val(e);
  return std::nullopt;
}

std::string_view Headers::value(std::string_view n) const { return get(n).value_or(""); }

std::vector<std::string_view> Headers::values(std::string_view n) const {
  std::vector<std::string_view> out;
  for (const Entry& e : entries_)
    if (equalsIgnoreCase(name(e), n)) out.push_back(val(e));
  return out;
}

std::size_t Headers::count(std::string_view n) const {
  std::size_t c = 0;
  for (const Entry& e : entries_)
    if (equalsIgnoreCase(name(e), n)) ++c;
  return c;
}

Headers::Field Headers::at(std::size_t i) const {
  const Entry& e = entries_[i];
  return {name(e), val(e)};
}

}  // namespace zentrik::platform::http
