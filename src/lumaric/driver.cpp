// Purpose: the backend table and the tracer's file loop.
#include "backend_dxf.h"
#include "backend_eps.h"
#include "backend_geojson.h"
#include "backend_pdf.h"
#include "backend_pgm.h"
#include "backend_svg.h"
#include "backend_xfig.h"
#include "main.h"

info_t info;

// The order is the order of the backend list; lookup takes the first match.
const backend_t backend[] = {
    {"svg", ".svg", 0, 0, 0, nullptr, page_svg, nullptr, 1},
    {"pdf", ".pdf", 0, 0, 1, init_pdf, page_pdf, term_pdf, 1},
    {"pdfpage", ".pdf", 1, 0, 1, init_pdf, page_pdfpage, term_pdf, 1},
    {"eps", ".eps", 0, 0, 0, nullptr, page_eps, nullptr, 1},
    {"postscript", ".ps", 1, 0, 1, init_ps, page_ps, term_ps, 1},
    {"ps", ".ps", 1, 0, 1, init_ps, page_ps, term_ps, 1},
    {"dxf", ".dxf", 0, 1, 0, nullptr, page_dxf, nullptr, 1},
    {"geojson", ".json", 0, 1, 0, nullptr, page_geojson, nullptr, 1},
    {"pgm", ".pgm", 0, 1, 1, nullptr, page_pgm, nullptr, 1},
    {"gimppath", ".svg", 0, 1, 0, nullptr, page_gimp, nullptr, 1},
    {"xfig", ".fig", 1, 0, 0, nullptr, page_xfig, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0},
};

// Placeholder until the driver lands.
int lumaric_main(int, char **) { return 0; }
