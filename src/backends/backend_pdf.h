// Purpose: the pdf output writer.
#ifndef LUMARIC_BACKEND_PDF_H
#define LUMARIC_BACKEND_PDF_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "backends/writer.h"

// The largest byte offset the cross-reference table's ten digits hold.
constexpr int64_t XREF_OFFSET_LIMIT = 9999999999;

int page_pdf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int page_pdfpage(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
// The content streams of their pages alone, as writer_body makes them.
int body_pdf(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
int body_pdfpage(writer_t *w, const lumaric_path_t *plist, const imginfo_t *imginfo);
// The encoder of the content streams.
int pdf_stretch(const writer_settings_t &set);
// Where content may be cut into streams of its own: after a line that
// paints a path.
size_t pdf_cut(const std::string &text, size_t from);
int init_pdf(writer_t *w);
int term_pdf(writer_t *w);

// The byte count the next file of w starts at: 0, except in tests that
// place a file beyond 4 GiB without writing that much.
void pdf_start_offset(writer_t *w, int64_t offset);

#endif
