"""quenlight: a toolkit for integrated photonics with a native core.

The functions of the native module ``quenlight._quenlight`` are re-exported here; errors are the
classes of :mod:`quenlight.errors`.
"""

# What the process has mapped before the native module loads the dense algebra library, by which
# the module tells the buffers that the library's own threads map after it from those it found;
# read once NumPy, which the module imports, has mapped what it maps as it loads.
try:
    import numpy as _numpy
except ImportError:
    # Where NumPy can't load (a sub-interpreter, say), the native module's import below says why
    # quenlight can't either.
    _numpy = None

with open("/proc/self/maps") as _maps:
    _maps_before_load = _maps.read()
del _maps

from . import _quenlight  # noqa: E402
from . import errors  # noqa: F401,E402
from ._quenlight import *  # noqa: F401,F403,E402 - the native module's __all__

del _maps_before_load, _numpy

__all__ = list(_quenlight.__all__)
__version__ = _quenlight.core_version
