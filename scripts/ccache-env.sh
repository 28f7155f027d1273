# Sourced by the build scripts: compile through ccache when it is there, with one cache per user
# that outlives clones and build folders ($HOME/.cache/ccache unless CCACHE_DIR says otherwise).
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
  # Paths below the clone are hashed relative to it, so a fresh clone elsewhere hits the cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
fi
