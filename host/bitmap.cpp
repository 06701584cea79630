/*
 * Checks a packed 8-bit device-independent bitmap and unpacks it into a top-down image with a
 * palette. Decoding runs the check first and reads sizes, palette and rows only once that has
 * passed, so the later arithmetic leans on its limits. Both read the header fields at the same
 * fixed offsets and must stay in step.
 */
#include "bitmap.h"

#include <string.h>

namespace host {

namespace {

// Built byte by byte, so the data needs no alignment.
uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Returns an empty string for a sound bitmap, otherwise a phrase that continues a sentence naming
// the bitmap.
std::string dib_problem(const uint8_t* data, size_t size) {
  if (size < 40 || read_u32(data) != 40) return "has no 40-byte information header";
  // 64-bit: a height of 0x80000000 has no 32-bit magnitude.
  int64_t width = int32_t(read_u32(data + 4)), height = int32_t(read_u32(data + 8));
  uint16_t bits = read_u16(data + 14);
  uint32_t compression = read_u32(data + 16), colours = read_u32(data + 32);
  if (bits != 8 || compression != 0)
    return "is not an uncompressed 8-bit bitmap (" + std::to_string(bits) + " bits, compression " +
           std::to_string(compression) + ")";
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return "has an implausible size " + std::to_string(width) + " by " + std::to_string(height);
  if (colours == 0) colours = 256;
  if (colours > 256) return "has a palette of " + std::to_string(colours) + " entries";
  // Stored rows are padded to a multiple of 4 bytes: a width of 5 gives a stride of 8.
  uint64_t stride = (uint64_t(width) + 3) & ~uint64_t(3);
  if (uint64_t(size) < 40 + 4 * uint64_t(colours) + stride * uint64_t(height))
    return "is cut short: " + std::to_string(size) + " bytes for " + std::to_string(width) + " by " +
           std::to_string(height) + " pixels";
  return "";
}

bool decode_dib(const uint8_t* data, size_t size, Bitmap* out, std::string* error) {
  *error = dib_problem(data, size);
  // On failure `out` is left untouched.
  if (!error->empty()) return false;
  // Sound from here on: the sizes are within 4096 and the rows in the data.
  int32_t width = int32_t(read_u32(data + 4));
  int32_t height = int32_t(read_u32(data + 8));
  uint32_t colours = read_u32(data + 32);
  bool bottom_up = height > 0;
  if (height < 0) height = -height;
  if (colours == 0) colours = 256;
  size_t stride = (size_t(width) + 3) & ~size_t(3);
  size_t pixels_at = 40 + 4 * size_t(colours);
  out->width = width;
  out->height = height;
  memset(out->palette, 0, sizeof out->palette);
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t* q = data + 40 + 4 * i;  // blue, green, red, unused
    // Bytes 10, 20, 30 (hex) become 0x302010.
    out->palette[i] = uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
  }
  out->pixels.resize(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    // With 3 bottom-up rows, output row 0 comes from stored row 2.
    int32_t row = bottom_up ? height - 1 - y : y;
    // Copies the width, not the stride, which drops the padding.
    memcpy(&out->pixels[size_t(y) * size_t(width)], data + pixels_at + size_t(row) * stride, size_t(width));
  }
  return true;
}

}  // namespace host
