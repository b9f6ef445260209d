// Dirty reporting: every change to the pixels of a page is reported here, so
// that the sprite compositor can redraw the tiles that show it. The
// compositor registers the handler; until it does, reports go nowhere.
#pragma once
#include "graphics/page/page.h"

using InvalidatePageRectHook = void (*)(PageId page, const Rect& rect);

inline InvalidatePageRectHook& InvalidatePageRectHookSlot() {
  static InvalidatePageRectHook hook = nullptr;
  return hook;
}

inline void SetInvalidatePageRectHook(InvalidatePageRectHook hook) {
  InvalidatePageRectHookSlot() = hook;
}

// The rectangle is in the page's pixels and need not be clipped.
inline void InvalidatePageRect(PageId page, const Rect& rect) {
  if (page == kNoPage) return;
  if (InvalidatePageRectHook hook = InvalidatePageRectHookSlot()) hook(page, rect);
}
