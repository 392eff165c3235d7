# Type information of the package lumaric.
import os
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np

__version__: str

Image = Union[bytes, bytearray, memoryview, str, os.PathLike, np.ndarray, Any]

class Error(ValueError): ...

class Segment:
    tag: str
    points: List[Tuple[float, float]]

class Path:
    sign: str
    area: int
    segments: List[Segment]
    children: List["Path"]

class Summary:
    done: List[str]
    skipped: List[str]
    failed: List[Tuple[str, str]]

def convert(image: Union[Image, Sequence[Image]], backend: str = "eps",
            name: Optional[str] = None, **options: Any) -> bytes: ...
def trace(image: Image, name: Optional[str] = None, **params: Any) -> List[Path]: ...
def batch(inputs: Sequence[Union[str, os.PathLike]], output_dir: Union[str, os.PathLike],
          backend: str = "eps", client: Any = None, update: bool = True, retries: int = 2,
          **options: Any) -> Summary: ...
