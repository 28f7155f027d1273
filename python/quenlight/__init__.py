"""quenlight: a toolkit for integrated photonics with a native core.

The functions of the native module ``quenlight._quenlight`` are re-exported here; errors are the
classes of :mod:`quenlight.errors`.
"""

from . import _quenlight
from . import errors  # noqa: F401
from ._quenlight import *  # noqa: F401,F403 - the native module's __all__

__all__ = list(_quenlight.__all__)
__version__ = _quenlight.core_version
