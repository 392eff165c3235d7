// Purpose: libtiff's functions, looked up when the first TIFF is read: a
// run that reads none does not load the library and the six libraries
// under it, which cost every run a fifth of its start-up.
#ifndef LUMARIC_TIFF_LIBRARY_H
#define LUMARIC_TIFF_LIBRARY_H

#include <tiffio.h>

// Each entry goes through whatever macro is passed as X, so this one list yields the pointer
// fields below and, in load(), the assignments or symbol look-ups that fill them. To call another
// libtiff function through tiff_lib(), add its name here. The spelling must be the exported
// symbol's own, since load() turns it into the string it looks up. Entries have no separators
// because the macro passed in supplies its own semicolon.
#define TIFF_FUNCTIONS(X)                                                                          \
  X(TIFFClientOpenExt)                                                                             \
  X(TIFFClose)                                                                                     \
  X(TIFFComputeStrip)                                                                              \
  X(TIFFComputeTile)                                                                               \
  X(TIFFCurrentDirOffset)                                                                          \
  X(TIFFFdOpenExt)                                                                                 \
  X(TIFFFieldPassCount)                                                                            \
  X(TIFFFindField)                                                                                 \
  X(TIFFGetField)                                                                                  \
  X(TIFFGetFieldDefaulted)                                                                         \
  X(TIFFGetStrileByteCountWithErr)                                                                 \
  X(TIFFGetStrileOffsetWithErr)                                                                    \
  X(TIFFIsBigTIFF)                                                                                 \
  X(TIFFIsCODECConfigured)                                                                         \
  X(TIFFIsTiled)                                                                                   \
  X(TIFFLastDirectory)                                                                             \
  X(TIFFMergeFieldInfo)                                                                            \
  X(TIFFNumberOfStrips)                                                                            \
  X(TIFFNumberOfTiles)                                                                             \
  X(TIFFOpenOptionsAlloc)                                                                          \
  X(TIFFOpenOptionsFree)                                                                           \
  X(TIFFOpenOptionsSetErrorHandlerExtR)                                                            \
  X(TIFFOpenOptionsSetWarningHandlerExtR)                                                          \
  X(TIFFReadDirectory)                                                                             \
  X(TIFFReadScanline)                                                                              \
  X(TIFFReadTile)                                                                                  \
  X(TIFFScanlineSize)                                                                              \
  X(TIFFScanlineSize64)                                                                            \
  X(TIFFSetField)                                                                                  \
  X(TIFFSetSubDirectory)                                                                           \
  X(TIFFSetTagExtender)                                                                            \
  X(TIFFTileRowSize64)                                                                             \
  X(TIFFTileSize)                                                                                  \
  X(TIFFTileSize64)

// A table of function pointers whose members carry libtiff's own names, so
// tiff_lib().TIFFClose(tif) reads like a direct call. load() fills one static instance, once, and
// the same table serves every later call. tiff_lib() dereferences the result without a check,
// which is why tiff_decode asks tiff_available() before it opens a handle.
struct tiff_library_s {
// The type comes from the declaration in tiffio.h: TIFFClose becomes void (*TIFFClose)(TIFF *) =
// nullptr. decltype does not evaluate its operand, so naming the function here creates no
// link-time need for the library. The leading :: picks the global function rather than the member
// of the same name. Variadic functions such as TIFFGetField keep their variadic type, which their
// calls depend on.
#define TIFF_FIELD(f) decltype(&::f) f = nullptr;
  // A listed name that tiffio.h does not declare stops compilation here, before any look-up at run
  // time.
  TIFF_FUNCTIONS(TIFF_FIELD)
#undef TIFF_FIELD
};

// Whether the library is there (loading it the first time).
bool tiff_available();
// Its functions, once tiff_available() has said so.
const tiff_library_s &tiff_lib();

#endif
