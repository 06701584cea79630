// A bitmap resource of a gauge module, decoded: 8-bit palettised pixels.

#ifndef HOST_BITMAP_H
#define HOST_BITMAP_H

#include <stdint.h>

#include <string>
#include <vector>

namespace host {

struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t palette[256] = {};   // 0x00RRGGBB
  std::vector<uint8_t> pixels;  // palette indices, top row first

  uint8_t index_at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t rgb_at(int x, int y) const { return palette[index_at(x, y)]; }
};

// Decodes a device-independent bitmap as stored in a resource: a 40-byte
// information header, a palette and uncompressed 8-bit rows (bottom-up or
// top-down). Returns false with a reason for anything else.
bool decode_dib(const uint8_t* data, size_t size, Bitmap* out, std::string* error);

// What decode_dib would refuse in those bytes, in its words; empty for a
// bitmap it decodes. Reads only the header: nothing is allocated.
std::string dib_problem(const uint8_t* data, size_t size);

}  // namespace host

#endif  // HOST_BITMAP_H
