// Pictures of an installed gauge, drawn the way the host's draw service
// would put them on the panel.
//
// Choices made where the simulator's own drawing is unknown:
// - The picture spans the gauge from its origin to the far corner of the
//   root background (the root's position plus its bitmap's size); what no
//   element covers is black.
// - The root background is drawn as it is. On every other bitmap pure
//   black, RGB (0, 0, 0), is see-through, whatever palette index holds it.
// - A needle's bitmap is turned about its pivot: the centre of pixel
//   (offset x, offset y) of the bitmap goes to the centre of the pivot's
//   pixel on the gauge, and the bitmap's rows, which point right, turn to
//   the host's needle angle (degrees clockwise from pointing right). Each
//   picture pixel is sampled on a grid of sub-pixels, so edges are smooth.
// - Elements are drawn in tree order, each over what came before, and an
//   element whose HiddenBit was set at the last draw is left out.
// - A readout's text is drawn in its box in the text colour, in the face
//   its record names or, when that font is not installed, a metric-
//   compatible or other monospace one (FontChoice says which). The records
//   give no font size: the text is as tall as the box allows while its
//   character count of characters still fits across it. The box is filled
//   with the box colour unless that is pure black, which is see-through as
//   on bitmaps. The third colour is not drawn.
// - At scale K every gauge pixel becomes K by K picture pixels: bitmaps
//   are enlarged pixel for pixel, needles and text are drawn at the finer
//   grid.

#ifndef HOST_RENDER_H
#define HOST_RENDER_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

namespace host {

// An RGB picture, 0x00RRGGBB per pixel, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  void reset(int w, int h, uint32_t fill) {
    width = w;
    height = h;
    pixels.assign(size_t(w) * size_t(h), fill);
  }
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The font text is drawn with, for one face a record names.
struct FontChoice {
  std::string face;         // as the record names it
  std::string used;         // family name of the font drawn with; empty when none was found
  std::string path;         // its file
  bool substitute = false;  // the named face is not installed; `used` stands in for it
};

// A Windows COLORREF (0x00BBGGRR) as 0x00RRGGBB.
inline uint32_t colorref_rgb(uint32_t colorref) {
  return (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

class Renderer {
 public:
  explicit Renderer(int scale = 1);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  int scale() const { return scale_; }

  // The gauge's extent in gauge pixels (see above); 0 by 0 when nothing is installed.
  static void gauge_size(const Host& host, int* width, int* height);

  // Draws the installed gauge as the host's last update and draw left it.
  void render(const Host& host, Picture* out);

  // The font for `face`, found and loaded on first use.
  const FontChoice& font(const std::string& face, bool bold = false);

  // Draws `text` in the box (picture pixels) with DrawText-style format
  // flags (centre, right, vertical centre, bottom), clipped to the box.
  // A pixel height of 0 sizes the text to fit `fit_count` characters.
  void draw_text(Picture* picture, int box_x, int box_y, int box_w, int box_h, const std::string& text,
                 const std::string& face, bool bold, uint32_t rgb, double pixel_height, uint32_t format,
                 int fit_count = 0);

  // Every font looked up so far.
  std::vector<FontChoice> fonts() const;

 private:
  struct Font;
  Font* load(const std::string& face, bool bold);
  void draw_bitmap(Picture* picture, const Bitmap& bitmap, int x, int y, bool see_through) const;
  void draw_needle(Picture* picture, const Bitmap& bitmap, int pivot_x, int pivot_y, int offset_x, int offset_y,
                   double angle) const;
  void draw_readout(Picture* picture, const ElementState& state, int x, int y);

  int scale_;
  std::map<std::string, std::unique_ptr<Font>> fonts_;
};

// Writes the picture as a PNG file (a UTF-8 path); false with a reason on failure.
bool write_png(const Picture& picture, const std::string& path, std::string* error);

}  // namespace host

#endif  // HOST_RENDER_H
