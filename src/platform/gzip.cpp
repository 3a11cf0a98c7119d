#include "platform/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace zentrik::platform {

bool looksGzipped(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
         static_cast<unsigned char>(data[1]) == 0x8B;
}

Result<std::string> gunzip(std::string_view data, size_t max_output) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip wrapper, not a raw or zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return errorf("gzip: cannot start inflater");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::string out;
  char buffer[64 * 1024];
  size_t fed = 0;  // bytes of `data` handed to the inflater so far
  for (;;) {       // one gzip member per round
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (zs.avail_in == 0 && fed < data.size()) {
        size_t chunk = std::min<size_t>(data.size() - fed, UINT_MAX);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
        zs.avail_in = static_cast<uInt>(chunk);
        fed += chunk;
      }
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == data.size())
        return errorf("gzip: unexpected EOF");
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return errorf("gzip: {}", zs.msg ? zs.msg : "invalid data");
      size_t produced = sizeof buffer - zs.avail_out;
      if (produced >= max_output - out.size()) {
        out.append(buffer, max_output - out.size());
        return out;
      }
      out.append(buffer, produced);
    }
    size_t consumed = fed - zs.avail_in;
    if (consumed == data.size()) return out;
    // Another member may follow; anything else after a member is an error.
    if (!looksGzipped(data.substr(consumed))) return errorf("gzip: invalid header");
    if (inflateReset(&zs) != Z_OK) return errorf("gzip: cannot restart inflater");
  }
}

}  // namespace zentrik::platform
