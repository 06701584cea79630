/*
 * Draws the host's element tree into an RGB picture at a whole-number scale and encodes the
 * picture as PNG. Render sizes the picture from the root element, then paints the drawn elements
 * in list order, so later ones cover earlier ones. Images are copied as blocks, needles are turned
 * by sampling back into their bitmap, and readouts are set in a TrueType font. Fonts and their
 * glyph bitmaps are loaded on first use and cached in the renderer, failed searches included.
 */
#include "render.h"

#include <windows.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include "stb_truetype.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
#pragma GCC diagnostic pop

#include "wide_text.h"

namespace host {

namespace {

constexpr double kPi = 3.14159265358979323846;

// DrawText format flags the readouts use.
constexpr uint32_t kTextCentre = 0x01;
constexpr uint32_t kTextRight = 0x02;
constexpr uint32_t kTextVerticalCentre = 0x04;
constexpr uint32_t kTextBottom = 0x08;

// Mixes the three colour bytes one by one; adding 127 rounds to the nearest value. 200 under 100
// at coverage 64 gives (38200 + 6400 + 127) / 255 = 175, where plain division would give 174.
uint32_t blend(uint32_t under, uint32_t over, int coverage /* 0..255 */) {
  if (coverage >= 255) return over;
  if (coverage <= 0) return under;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = int(under >> shift & 0xFF), b = int(over >> shift & 0xFF);
    out |= uint32_t((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
  }
  return out;
}

// An empty file counts as a failure, so the caller moves on to its next candidate.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  fclose(f);
  return !out->empty();
}

std::string windows_fonts_folder() {
  char dir[MAX_PATH];
  UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  // For a buffer that is too small Windows returns the size it needs, so n >= sizeof dir means
  // that dir holds no usable path.
  if (n == 0 || n >= sizeof dir) return "C:\\Windows\\Fonts\\";
  return std::string(dir) + "\\Fonts\\";
}

// Font files to try for a face, best first. The face's own file in the
// Windows font folder; then monospace faces that may stand in for it,
// those of the system under Wine (its root is drive Z:) before Windows' own.
std::vector<std::string> candidates(const std::string& face, bool bold) {
  std::vector<std::string> files;
  std::string windows = windows_fonts_folder();
  if (_stricmp(face.c_str(), "Courier New") == 0) files.push_back(windows + (bold ? "courbd.ttf" : "cour.ttf"));
  const char* unix_fonts[] = {
      bold ? "Z:\\usr\\share\\fonts\\truetype\\liberation\\LiberationMono-Bold.ttf"
           : "Z:\\usr\\share\\fonts\\truetype\\liberation\\LiberationMono-Regular.ttf",
      bold ? "Z:\\usr\\share\\fonts\\truetype\\liberation2\\LiberationMono-Bold.ttf"
           : "Z:\\usr\\share\\fonts\\truetype\\liberation2\\LiberationMono-Regular.ttf",
      bold ? "Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSansMono-Bold.ttf"
           : "Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSansMono.ttf",
  };
  for (const char* f : unix_fonts) files.push_back(f);
  for (const char* f : {"cour.ttf", "consola.ttf", "lucon.ttf"}) files.push_back(windows + f);
  // Regular files end the bold list, since a lighter face is better than no text. The inner call
  // passes false, so it goes one level deep.
  if (bold) {
    std::vector<std::string> regular = candidates(face, false);
    files.insert(files.end(), regular.begin(), regular.end());
  }
  return files;
}

// The font's family name from its name table, in plain ASCII.
std::string family_name(const stbtt_fontinfo& info) {
  int length = 0;
  // Name id 1 is the family. The pointer is null when the font has no such entry; the result is
  // then empty and load uses the file name instead.
  const char* name = stbtt_GetFontNameString(&info, &length, STBTT_PLATFORM_ID_MICROSOFT, STBTT_MS_EID_UNICODE_BMP,
                                             STBTT_MS_LANG_ENGLISH, 1);
  std::string out;
  for (int i = 0; name && i + 1 < length; i += 2) {
    // The name is UTF-16 with the high byte first. A code unit outside ASCII becomes a question
    // mark.
    unsigned c = unsigned(uint8_t(name[i])) << 8 | uint8_t(name[i + 1]);
    out += c < 128 ? char(c) : '?';
  }
  return out;
}

}  // namespace

// One loaded font file with its glyph cache. info points into data, so data must not be changed or
// moved to another buffer once the font is initialised.
struct Renderer::Font {
  FontChoice choice;
  std::vector<uint8_t> data;
  stbtt_fontinfo info{};
  bool ok = false;
  int ascent = 0, descent = 0, line_gap = 0;

  // A glyph's coverage holds one byte per pixel, row by row. x_off and y_off lead from the pen
  // position on the baseline to the bitmap's top left corner.
  struct Glyph {
    int width = 0, height = 0, x_off = 0, y_off = 0;
    std::vector<uint8_t> coverage;
  };
  // Keyed by code point, size in 1/64 pixel and a quarter-pixel shift.
  std::map<uint64_t, Glyph> glyphs;

  // Returns the cached glyph or rasterises it. The reference stays valid while more glyphs are
  // added, because a map does not move its entries.
  const Glyph& glyph(int codepoint, float scale, int quarter) {
    // The code point takes the high 32 bits and the quarter shift the low two. Between them stands
    // the scale in steps of 1/65536, so 0.01 is stored as 655.
    uint64_t key = uint64_t(uint32_t(codepoint)) << 32 | uint64_t(uint32_t(lroundf(scale * 65536.0f))) << 2 |
                   uint64_t(quarter);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return it->second;
    Glyph g;
    unsigned char* bits = stbtt_GetCodepointBitmapSubpixel(&info, scale, scale, quarter * 0.25f, 0.0f, codepoint,
                                                           &g.width, &g.height, &g.x_off, &g.y_off);
    // A blank such as the space has no bits. Its empty glyph is cached all the same, and draw_text
    // finds no pixels in it.
    if (bits) {
      g.coverage.assign(bits, bits + size_t(g.width) * size_t(g.height));
      stbtt_FreeBitmap(bits, nullptr);
    }
    return glyphs.emplace(key, std::move(g)).first->second;
  }
};

// A scale below 1 is raised to 1, which keeps the divisions by the scale in draw_needle valid.
Renderer::Renderer(int scale) : scale_(scale < 1 ? 1 : scale) {}
Renderer::~Renderer() = default;

// Tries the candidate files in order and keeps the first that parses. A face with no usable file
// is cached with ok false, so the disk is searched once per face and weight.
Renderer::Font* Renderer::load(const std::string& face, bool bold) {
  // The control character keeps a bold face apart from one whose plain name ends in "bold".
  std::string key = face + (bold ? "\1bold" : "");
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second.get();
  auto font = std::make_unique<Font>();
  font->choice.face = face;
  for (const std::string& path : candidates(face, bold)) {
    if (!read_file(path, &font->data)) continue;
    // Index 0 takes the first font of a collection file; a negative offset means the data is no
    // font.
    int offset = stbtt_GetFontOffsetForIndex(font->data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font->info, font->data.data(), offset)) continue;
    font->ok = true;
    font->choice.path = path;
    font->choice.used = family_name(font->info);
    if (font->choice.used.empty()) font->choice.used = path.substr(path.find_last_of('\\') + 1);
    font->choice.substitute = _stricmp(font->choice.used.c_str(), face.c_str()) != 0;
    stbtt_GetFontVMetrics(&font->info, &font->ascent, &font->descent, &font->line_gap);
    break;
  }
  return fonts_.emplace(key, std::move(font)).first->second.get();
}

const FontChoice& Renderer::font(const std::string& face, bool bold) { return load(face, bold)->choice; }

std::vector<FontChoice> Renderer::fonts() const {
  std::vector<FontChoice> out;
  for (const auto& [key, font] : fonts_) out.push_back(font->choice);
  return out;
}

// The picture reaches from (0, 0) to the root bitmap's far corner. With no elements, or a root
// wholly to the left or above, a side is 0 and write_png refuses the picture.
void Renderer::gauge_size(const Host& host, int* width, int* height) {
  *width = *height = 0;
  const auto& elements = host.elements();
  if (elements.empty()) return;
  const ElementState& root = elements[0];
  int32_t x, y;
  host.gauge_position(root, &x, &y);
  *width = std::max(0, x + root.bitmap.width);
  *height = std::max(0, y + root.bitmap.height);
}

// Each bitmap pixel becomes a block of k by k picture pixels: at scale 2, column 1 of a bitmap at
// x 3 fills columns 8 and 9. Black is skipped when see_through is set, and parts outside the
// picture are clipped.
void Renderer::draw_bitmap(Picture* picture, const Bitmap& bitmap, int x, int y, bool see_through) const {
  const int k = scale_;
  for (int by = 0; by < bitmap.height; ++by) {
    for (int bx = 0; bx < bitmap.width; ++bx) {
      uint32_t rgb = bitmap.rgb_at(bx, by);
      if (see_through && rgb == 0) continue;
      for (int sy = 0; sy < k; ++sy) {
        int py = (y + by) * k + sy;
        if (py < 0 || py >= picture->height) continue;
        for (int sx = 0; sx < k; ++sx) {
          int px = (x + bx) * k + sx;
          if (px >= 0 && px < picture->width) picture->at(px, py) = rgb;
        }
      }
    }
  }
}

// The angle is in degrees and, as y runs downwards, a positive one turns clockwise. The method
// visits picture pixels and looks each one up in the bitmap, which leaves no holes as turning the
// bitmap's pixels forwards would.
void Renderer::draw_needle(Picture* picture, const Bitmap& bitmap, int pivot_x, int pivot_y, int offset_x,
                           int offset_y, double angle) const {
  if (bitmap.width <= 0 || bitmap.height <= 0) return;
  const double k = scale_;
  const double c = cos(angle * kPi / 180.0), s = sin(angle * kPi / 180.0);
  // Pixel centres meet: the pivot on the gauge and in the bitmap.
  const double gx0 = pivot_x + 0.5, gy0 = pivot_y + 0.5;
  const double bx0 = offset_x + 0.5, by0 = offset_y + 0.5;
  // The turned bitmap's bounding box, in picture pixels.
  double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
  // Bit 0 of corner picks the right edge and bit 1 the bottom one, so the values 0 to 3 give the
  // four corners.
  for (int corner = 0; corner < 4; ++corner) {
    double u = (corner & 1 ? bitmap.width : 0) - bx0, v = (corner & 2 ? bitmap.height : 0) - by0;
    double gx = gx0 + c * u - s * v, gy = gy0 + s * u + c * v;
    min_x = std::min(min_x, gx), max_x = std::max(max_x, gx);
    min_y = std::min(min_y, gy), max_y = std::max(max_y, gy);
  }
  // Clipped to the picture here, so the loops need no further test. A needle wholly outside gives
  // an empty range.
  int x_from = std::max(0, int(floor(min_x * k))), x_to = std::min(picture->width - 1, int(ceil(max_x * k)));
  int y_from = std::max(0, int(floor(min_y * k))), y_to = std::min(picture->height - 1, int(ceil(max_y * k)));
  // Sub-pixels per picture pixel and axis: a 4 by 4 grid at scale 1.
  const int n = std::max(2, (4 + scale_ - 1) / scale_);
  // In gauge pixels: scale 1 has n = 4 and a step of 0.25, scale 2 has n = 2 and again 0.25, and
  // scale 4 has n = 2 and 0.125.
  const double step = 1.0 / (n * k);
  const int samples = n * n;
  for (int py = y_from; py <= y_to; ++py) {
    for (int px = x_from; px <= x_to; ++px) {
      int covered = 0;
      uint32_t r = 0, g = 0, b = 0;
      for (int sy = 0; sy < n; ++sy) {
        double dy = py / k + (sy + 0.5) * step - gy0;
        double dx = px / k + 0.5 * step - gx0;
        // Back from the gauge into the bitmap: the inverse turn.
        double u = c * dx + s * dy + bx0, v = -s * dx + c * dy + by0;
        // One step to the right on the gauge moves the bitmap position by (c, -s) times the step,
        // which saves a full turn for each sample.
        for (int sx = 0; sx < n; ++sx, u += c * step, v -= s * step) {
          // Tested before the conversion, which cuts towards zero and would turn -0.3 into column
          // 0.
          if (u < 0 || v < 0) continue;
          int ix = int(u), iy = int(v);
          if (ix >= bitmap.width || iy >= bitmap.height) continue;
          uint32_t rgb = bitmap.rgb_at(ix, iy);
          // Black is transparent in a needle. It adds neither colour nor coverage, so the edges do
          // not darken.
          if (rgb == 0) continue;
          ++covered;
          r += rgb >> 16 & 0xFF, g += rgb >> 8 & 0xFF, b += rgb & 0xFF;
        }
      }
      if (covered == 0) continue;
      uint32_t& out = picture->at(px, py);
      // Mean colour of the covered sub-pixels, laid over by their share.
      uint32_t colour = (r + covered / 2) / covered << 16 | (g + covered / 2) / covered << 8 | (b + covered / 2) / covered;
      // The share is scaled to 255: 8 of 16 samples give 127, about half needle and half
      // background.
      out = blend(out, colour, covered * 255 / samples);
    }
  }
}

// Sets one line of text, clipped to the box and the picture. A positive pixel_height fixes the
// size; otherwise the text is sized to the box.
void Renderer::draw_text(Picture* picture, int box_x, int box_y, int box_w, int box_h, const std::string& text,
                         const std::string& face, bool bold, uint32_t rgb, double pixel_height, uint32_t format,
                         int fit_count) {
  Font* font = load(face, bold);
  if (!font->ok || box_w <= 0 || box_h <= 0) return;
  // The font's descent is negative, so subtracting it adds the part below the baseline: 1600 and
  // -400 give 2000.
  const double line = font->ascent - font->descent;  // font units, ascent to descent
  double scale;
  if (pixel_height > 0) {
    scale = pixel_height / line;
  } else {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font->info, '0', &advance, &bearing);
    scale = box_h / line;
    // The tighter of height and width wins. With a line of 2000 units, a box 40 wide and 20 high
    // and five digits of 1000 units, height gives 0.01 and width 40 / 5000 = 0.008, so 0.008 is
    // used.
    if (fit_count > 0 && advance > 0) scale = std::min(scale, box_w / (double(fit_count) * advance));
  }
  double width = 0;
  // Bytes are taken as code points 0 to 255. The unsigned type keeps those above 127 from turning
  // negative.
  for (unsigned char ch : text) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font->info, ch, &advance, &bearing);
    width += advance * scale;
  }
  double x = box_x;
  // Centring wins if both flags are set. Text wider than the box then starts left of it and is cut
  // on both sides.
  if (format & kTextCentre) x = box_x + (box_w - width) / 2;
  else if (format & kTextRight) x = box_x + box_w - width;
  double top = box_y;
  if (format & kTextVerticalCentre) top = box_y + (box_h - line * scale) / 2;
  else if (format & kTextBottom) top = box_y + box_h - line * scale;
  // The baseline is rounded to a whole pixel, so the glyphs of a line share it. Only the
  // horizontal position keeps a fraction.
  int baseline = int(lround(top + font->ascent * scale));
  for (unsigned char ch : text) {
    // At x = 10.6 the fraction 0.6 gives quarter 2: the glyph is rasterised half a pixel to the
    // right and placed from column 10.
    int quarter = int(floor((x - floor(x)) * 4)) & 3;
    const Font::Glyph& g = font->glyph(ch, float(scale), quarter);
    int gx = int(floor(x)) + g.x_off, gy = baseline + g.y_off;
    for (int yy = 0; yy < g.height; ++yy) {
      int py = gy + yy;
      if (py < box_y || py >= box_y + box_h || py < 0 || py >= picture->height) continue;
      for (int xx = 0; xx < g.width; ++xx) {
        int px = gx + xx;
        if (px < box_x || px >= box_x + box_w || px < 0 || px >= picture->width) continue;
        uint8_t coverage = g.coverage[size_t(yy) * size_t(g.width) + size_t(xx)];
        if (coverage) picture->at(px, py) = blend(picture->at(px, py), rgb, coverage);
      }
    }
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&font->info, ch, &advance, &bearing);
    x += advance * scale;
  }
}

void Renderer::draw_readout(Picture* picture, const ElementState& state, int x, int y) {
  // The cast needs a string element; render calls this for kElementString alone.
  auto* readout = reinterpret_cast<const StringElement*>(state.element);
  const int k = scale_;
  int bx = x * k, by = y * k, bw = readout->box_width * k, bh = readout->box_height * k;
  // A box colour of 0 means no fill, so what was painted before shows through behind the text.
  if (readout->box_colour != 0) {
    uint32_t fill = colorref_rgb(readout->box_colour);
    for (int py = std::max(0, by); py < std::min(picture->height, by + bh); ++py)
      for (int px = std::max(0, bx); px < std::min(picture->width, bx + bw); ++px) picture->at(px, py) = fill;
  }
  if (state.text.empty()) return;
  // The text ends at the element's character count, the end of the buffer or the first null,
  // whichever comes first.
  size_t count = std::min<size_t>(readout->character_count, state.text.size());
  std::string text(state.text.data(), strnlen(state.text.data(), count));
  // One byte longer than the field and zeroed, so a face name that fills the whole field still
  // ends in a null.
  char face[sizeof readout->font_face + 1] = {};
  memcpy(face, readout->font_face, sizeof readout->font_face);
  // The height of 0 asks for a size that fits the box. It is fitted to the full character count
  // and not the current text, so the size stays the same as the text gets longer or shorter.
  draw_text(picture, bx, by, bw, bh, text, face, readout->font_weight >= 600, colorref_rgb(readout->text_colour), 0,
            readout->text_format, int(readout->character_count));
}

void Renderer::render(const Host& host, Picture* out) {
  int width, height;
  gauge_size(host, &width, &height);
  out->reset(width * scale_, height * scale_, 0);
  const auto& elements = host.elements();
  for (size_t i = 0; i < elements.size(); ++i) {
    const ElementState& state = elements[i];
    if (!state.drawn) continue;
    int32_t x, y;
    host.gauge_position(state, &x, &y);
    const ElementHeader* e = state.element;
    switch (e->kind) {
      case kElementStaticImage:
      case kElementIcon:
        // The root, element 0, is painted opaque with its black pixels; images above it treat
        // black as transparent.
        draw_bitmap(out, state.bitmap, x, y, i != 0);
        break;
      case kElementNeedle:
        // For a needle, x and y are the pivot on the gauge, and the element's offsets are the same
        // point inside its bitmap.
        draw_needle(out, state.bitmap, x, y, e->offset_x, e->offset_y, state.angle);
        break;
      case kElementString:
        draw_readout(out, state, x, y);
        break;
      default:
        break;
    }
  }
}

bool write_png(const Picture& picture, const std::string& path, std::string* error) {
  if (picture.width <= 0 || picture.height <= 0) {
    *error = "there is nothing to draw";
    return false;
  }
  // Pixels are held as 0xRRGGBB words, while the encoder takes three bytes each in the order red,
  // green, blue.
  std::vector<uint8_t> rgb(size_t(picture.width) * size_t(picture.height) * 3);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    rgb[3 * i] = uint8_t(picture.pixels[i] >> 16);
    rgb[3 * i + 1] = uint8_t(picture.pixels[i] >> 8);
    rgb[3 * i + 2] = uint8_t(picture.pixels[i]);
  }
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(rgb.data(), picture.width * 3, picture.width, picture.height, 3, &length);
  if (!png) {
    *error = "could not encode the picture";
    return false;
  }
  // The path is UTF-8; the wide name opens it in any script.
  FILE* f = _wfopen(wide(path).c_str(), L"wb");
  bool ok = f && fwrite(png, 1, size_t(length), f) == size_t(length);
  // Saved before fclose, which can change errno.
  int why = errno;
  // Closing flushes buffered bytes, so a full disk may show up only here; a failure at this point
  // also fails the write.
  if (f && fclose(f) != 0) ok = false, why = errno;
  // The encoder's buffer belongs to the caller and is freed whether or not the write worked.
  STBIW_FREE(png);
  if (!ok) *error = std::string("could not write the picture: ") + strerror(why);
  return ok;
}

}  // namespace host
