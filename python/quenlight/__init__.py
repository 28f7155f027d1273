"""quenlight: a toolkit for integrated photonics with a native core.

The functions of the native module ``quenlight._quenlight`` are re-exported here; errors are the
classes of :mod:`quenlight.errors`.
"""

import os

# NumPy first: the BLAS library it carries reads its thread count from the environment when it
# loads, and the one below must not change that. Where NumPy can't be loaded (a sub-interpreter,
# for one), the native module says why it can't be either.
try:
    import numpy  # noqa: F401
except ImportError:
    pass

# The dense linear-algebra library that the native module loads starts a worker thread a core when
# it loads, each mapping a 128 MiB buffer, before the module can hold it to one thread (the module
# parallelises its callers itself and ends such workers). Unless the user chose a count, it is told
# one thread for its load alone, so that those workers never start; the variable is taken back
# right after, so that nothing loaded later, nor any child process, sees it.
_one_thread = "OPENBLAS_NUM_THREADS" not in os.environ
if _one_thread:
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
try:
    from . import _quenlight
finally:
    if _one_thread:
        os.environ.pop("OPENBLAS_NUM_THREADS", None)
del _one_thread

from . import errors  # noqa: E402
from ._quenlight import *  # noqa: E402,F401,F403 - the native module's __all__

__all__ = list(_quenlight.__all__)
__version__ = _quenlight.core_version
