#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrik::platform::http {

// True when two header names (or other ASCII tokens) are equal without regard to case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// An ordered list of header fields with case-insensitive names. Names and values share one
// buffer so that a message with a dozen fields costs two allocations, not two per field.
class Headers {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  // Replaces every earlier field of that name; the new field goes to the end.
  void set(std::string_view name, std::string_view value);
  // Appends a field, keeping earlier ones of the same name.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void clear();

  bool has(std::string_view name) const;
  // The first value of that name, or nothing.
  std::optional<std::string_view> get(std::string_view name) const;
  // The first value, or the empty text when absent (what most callers want).
  std::string_view value(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  std::size_t count(std::string_view name) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The i-th field in order, 0 <= i < size().
  Field at(std::size_t i) const;

  class Iterator {
   public:
    Iterator(const Headers* h, std::size_t i) : h_(h), i_(i) {}
    Field operator*() const { return h_->at(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    const Headers* h_;
    std::size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, entries_.size()}; }

 private:
  struct Entry {
    std::uint32_t name_pos, name_len, value_pos, value_len;
  };
  std::string_view name(const Entry& e) const { return {buf_.data() + e.name_pos, e.name_len}; }
  std::string_view val(const Entry& e) const { return {buf_.data() + e.value_pos, e.value_len}; }

  std::string buf_;
  std::vector<Entry> entries_;
};

}  // namespace zentrik::platform::http
