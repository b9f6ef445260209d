// Image lookup and the decoded-image cache. Scripts name images by a base
// name alone (bg01, chara_a): the resolver turns it into an existing file
// of one of the five formats, tried in the order .png, .bmp, .jpg, .rct,
// .rc8; the loaders decode it through the right decoder and keep recently
// decoded images in a least-recently-used cache bounded by a byte budget.
//
// Images are identified by base name (folder and extension dropped,
// compared without regard to ASCII case, double-byte characters whole), so
// cg\a.bmp and a.png are the same image. An alpha name ends in "_": the
// alpha companion of an image is its base name followed by "_", an 8-bit
// transparency image in a file of its own or in the base image's PNG or
// 32-bit BMP file.
//
// Use: resolve first, then load what the resolver answered:
//   std::string file;
//   if (ResolveImageFile(name, &file) == 0) { PageId p = LoadImagePage(file); ... }
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/page/page.h"

// ---- names -------------------------------------------------------------------

// 0 and the file name to load, or -1 and the base name. Names of 260 bytes
// or more are not found.
int ResolveImageFile(std::string_view sjis_name, std::string* out);
// The base name ends in "_" (the base name followed by "." contains "_.").
int IsAlphaName(std::string_view sjis_base_name);
// The name without folder and extension.
std::string ImageBaseName(std::string_view sjis_name);

// The size of a resolved image: the cached page's when the cache holds it,
// else from the format's header query (0 when the file gives no page).
int32_t ImageFileWidth(std::string_view resolved_name);
int32_t ImageFileHeight(std::string_view resolved_name);

// ---- loading -------------------------------------------------------------------

// 1 when the resolved image loads as a 24-bit page. Decodes .png, .bmp and
// .jpg files (keeping them in the cache); .rct answers 1 and every other
// extension 0 without reading.
int IsTrueColourImage(std::string_view resolved_name);
// A new unprotected page that the caller owns, or kNoPage when the file
// does not decode.
PageId LoadImagePage(std::string_view resolved_name);
// A page to read only: the cache's own page on a hit (pinned, so no trim
// frees it while held), else the newly decoded page. Hand it back with
// ReleaseImageShared when done.
PageId LoadImageShared(std::string_view resolved_name);
void ReleaseImageShared(PageId page);
// Merges the base image named by the .rct file just decoded into the page:
// its pure red pixels (blue 0, green 0, red 255) take the base image's
// pixels. A missing base image is reported in the Retry/Cancel box and the
// page stays as decoded; chains of difference images stop after a few
// steps and never come back to an image being merged.
void ApplyDifferenceBase(PageId page);

// ---- the cache -------------------------------------------------------------------

// 0 disables the cache. Start-up sets it once (through the shell hook).
void SetImageCacheBudget(uint32_t bytes);
uint32_t GetImageCacheBudgetInUse();
// hits x 100 / lookups of the two loaders, 0 before the first lookup.
int ImageCacheHitRate();
int ImageCacheCount();
uint64_t ImageCacheCost();  // bytes charged to the budget now
// 1 when the page is one of the cache's own pages.
int IsImageCachePage(PageId page);

// Fills the shell's image hook (the cache budget at start-up).
void InstallImageHooks();

// Cache, counters, resolver memo, the decoders' memos, the image key and the
// budget (16 MiB) back to their start (tests).
void ResetImagesForTests();
