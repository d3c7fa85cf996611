# Sourced by the build scripts: when ccache is installed, compiles go through
# it, so that a second build of the same sources (another clone, the next CI
# run on the same machine, the sanitizer builds after a change) takes what an
# earlier one made. Paths inside the tree count relative to it, so clones in
# other folders share the cache; the precompiled headers are cached too.
# Sets `launcher` to the CMake options that turn it on (empty without ccache).
launcher=()
if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DISABLE:-}" ]; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
