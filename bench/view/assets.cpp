/*
 * Copies a resource built into the running program out as a byte string; zero bytes inside it
 * survive because the size is passed explicitly.
 */
#include "assets.h"

#include <windows.h>

namespace view {

std::string asset(const char* name) {
  HRSRC found = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
  if (!found) return "";
  HGLOBAL loaded = LoadResource(nullptr, found);
  DWORD size = SizeofResource(nullptr, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return "";
  return std::string(static_cast<const char*>(bytes), size);
}

}  // namespace view
