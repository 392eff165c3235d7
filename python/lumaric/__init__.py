"""Traces bitmaps into vector outlines and writes them in lumaric's formats.

convert(image, backend="eps", **options) gives the bytes the lumaric
program writes; trace(image, **params) the traced paths; batch(inputs,
output_dir, ...) converts many files on local processes or a Dask cluster.
Keywords are the program's long options with "-" written as "_".
"""

from ._batch import Summary, batch
from ._lumaric import Error, Path, Segment, __version__
from . import _lumaric

__all__ = ["Error", "Path", "Segment", "Summary", "__version__", "batch", "convert", "trace"]

# PIL modes that a PNG holds as they are; other modes are turned into RGB.
_PNG_MODES = {"1", "L", "LA", "P", "RGB", "RGBA", "I;16"}


def _plain(image):
    """A PIL image as PNG bytes, with its file name; anything else as it is."""
    try:
        from PIL import Image
    except ImportError:
        return image, None
    if not isinstance(image, Image.Image):
        return image, None
    import io

    if image.mode not in _PNG_MODES:
        image = image.convert("RGBA" if "A" in image.mode else "RGB")
    out = io.BytesIO()
    image.save(out, format="PNG")
    return out.getvalue(), getattr(image, "filename", None) or None


def _images(image):
    """The image (or list of images) in the forms the extension reads, and
    the name of a PIL image read from a file."""
    if isinstance(image, (list, tuple)):
        return [_plain(i)[0] for i in image], None
    return _plain(image)


def convert(image, backend="eps", name=None, **options):
    """convert(image, backend="eps", name=None, **options) -> bytes

    The bytes that the lumaric program writes for this image with these
    options, in the output format of backend ("svg", "pdf", "eps", "dxf",
    "geojson", "pgm", ...; lumaric --list-backends lists them).

    image: file bytes of any format the program reads (PNM, BMP, PNG, JPEG,
    TIFF), a path, a PIL image, a 2-D numpy array (bool: True is black;
    unsigned or float grey, thresholded as grey input), an H x W x 3 or 4
    colour array, or a list of these (one page each where the backend takes
    several pages).

    name: the image's name in messages (default: its path, or "<memory>").

    options: the program's long options with "_" for "-": True for an
    option without a value (opaque=True), anything else for its value
    (width="5cm", turdsize=4, colors=8); False and None leave it out.

    Raises lumaric.Error with the program's message when the image cannot
    be read or an option is refused.
    """
    images, image_name = _images(image)
    return _lumaric.convert(images, backend, name or image_name, **options)


def trace(image, name=None, **params):
    """trace(image, name=None, **params) -> list of Path

    The top-level paths of the first image, each with its sign ("+" outer
    boundary, "-" hole), area, segments and children.  image and name are
    as for convert; params are the program's tracing options (turdsize,
    turnpolicy, alphamax, longcurve, opttolerance, blacklevel, invert, ...).
    The paths are of one colour: colour layers (colors, palette) are for
    convert.  With centerline=True the strokes along the lines' middle
    follow the filled outlines.  Raises lumaric.Error with the program's
    message.
    """
    images, image_name = _images(image)
    return _lumaric.trace(images, name or image_name, **params)
