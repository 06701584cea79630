// Support for the gaugebench tests: the real modules, driven through the
// host, drawn by the renderer.

#ifndef TESTS_BENCH_SUPPORT_H
#define TESTS_BENCH_SUPPORT_H

#include <windows.h>

#include <math.h>

#include "gauge_fixture.h"
#include "render.h"

// The elements of the installed tree, in drawing order.
inline ElementHeader* Element(host::Host& host, size_t index) { return host.elements()[index].element; }

inline void SetHidden(ElementHeader* e, bool hidden) {
  if (hidden)
    e->image_flags |= HiddenBit;
  else
    e->image_flags &= ~HiddenBit;
}

// Draws the tree and renders what the draw left.
inline host::Picture Frame(host::Host& host, int scale = 1) {
  host.draw();
  host::Renderer renderer(scale);
  host::Picture picture;
  renderer.render(host, &picture);
  return picture;
}

// One past the last byte of the module's image.
inline uint8_t* ImageEnd(const host::Host& host) {
  auto* base = static_cast<uint8_t*>(host.module_handle());
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  return base + nt->OptionalHeader.SizeOfImage;
}

// Writes into the module's image, read-only sections included.
template <typename T>
void Poke(const void* at, const T& value) {
  DWORD old;
  ASSERT_TRUE(VirtualProtect(const_cast<void*>(at), sizeof(T), PAGE_READWRITE, &old));
  memcpy(const_cast<void*>(at), &value, sizeof(T));
  DWORD ignored;
  VirtualProtect(const_cast<void*>(at), sizeof(T), old, &ignored);
}

#endif  // TESTS_BENCH_SUPPORT_H
