// Purpose: the tracer's loop over the images of one input stream, shared by
// the program and the conversion library: read, trace and write one page
// each, with the program's messages.
#ifndef LUMARIC_PAGES_H
#define LUMARIC_PAGES_H

#include <cstdio>
#include <functional>
#include <memory>

#include "backends/writer.h"
#include "cli/cli.h"
#include "lumaric/info.h"
#include "raster/colour_io.h"

class page_window;

// The pages of one output, read one after another from its streams,
// traced several at a time and written in order (the same bytes as one
// page after another).  Warnings go where m's go.  check runs after every
// page written, to report a failed write.  A failure names outname for
// what the writer cannot hold.  Pages held when it ends unfinished are
// dropped.
class output_pages {
public:
  output_pages(const info_t &o, const cli_messages_t &m, writer_t *w, const char *outname,
               const std::function<status_t()> &check);
  ~output_pages();
  output_pages(const output_pages &) = delete;
  output_pages &operator=(const output_pages &) = delete;

  // Every image of the stream fin (named infile in messages) as a page; a
  // backend that is not multi-page takes only the first image.  A failure
  // that the pages before it do not reach comes after they are written.
  status_t add_stream(FILE *fin, const char *infile);
  // Writes the pages held.
  status_t finish();

private:
  std::unique_ptr<page_window> window;
};

// Every image of the stream fin (named infile in messages), traced with
// the options o and written by w as one page each; a backend that is not
// multi-page takes only the first image.  Warnings go where m's go.  check
// runs after every page, to report a failed write.  A failure names
// outname for what the writer cannot hold.
status_t trace_stream(const info_t &o, const cli_messages_t &m, writer_t *w, FILE *fin,
                      const char *infile, const char *outname,
                      const std::function<status_t()> &check);

// Traces bm (taken over) and writes its page; nodata: an image whose data
// ended before its first pixel.  With colour layers, bm is traced as a
// black and white image.
// geo: the image's georeferencing, for a backend that writes it; null: none.
status_t trace_page(const info_t &o, writer_t *w, lumaric_bitmap_t *bm, bool nodata,
                    const char *infile, const char *outname, const georef_t *geo = nullptr);

// Traces the colour image img in the colour layers of the options (its
// pixels are changed) and writes its page; nodata as for trace_page.
status_t trace_colour_page(const info_t &o, writer_t *w, rgb_image_t &img, bool nodata,
                           const georef_t *geo, const char *infile, const char *outname);

// The context of the reads of one stream named infile, with the options'
// pixel limit and background, its warnings going where m's go.
read_context_t reading_context(const info_t &o, const cli_messages_t &m, const char *infile);

// The next image of the stream, read with rc (the stream's context) as the
// options o read it: *more true with *bm set (r the reader's result, nodata
// as for trace_page), false when the stream is done.  With rgb not null the
// image is read into *rgb as colour pixels instead, and *bm stays null.
status_t read_next_image(const info_t &o, const cli_messages_t &m, read_context_t &rc, FILE *fin,
                         int count, const char *infile, lumaric_bitmap_t **bm, int *r, bool *nodata,
                         bool *more, rgb_image_t *rgb = nullptr);

// The georeferencing of a page for the options' backend: the image's own
// (own), the world file beside the input (world) or the transform given,
// which keeps the image's reference system.
georef_t page_georef(const info_t &o, const georef_t &own, const georef_t &world);

// A failing writer: a page or file its format cannot hold, reported with
// the output's name; its own message when it has one; else the system's
// error text, named by errname or not.
status_t writer_failed(const writer_t *w, const char *outname, const char *errname);

#endif
