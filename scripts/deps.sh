# Installs the Debian packages the build needs when they are missing.
# Sourced by the other scripts; extra package names may be passed.
tamvoro_deps() {
  local need=()
  command -v cmake >/dev/null 2>&1 || need+=(cmake)
  command -v g++ >/dev/null 2>&1 || need+=(g++)
  command -v make >/dev/null 2>&1 || need+=(make)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
  [ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)
  [ -f /usr/include/cvode/cvode.h ] || need+=(libsundials-dev)
  [ -f /usr/include/suitesparse/amd.h ] || need+=(libsuitesparse-dev)
  [ -f /usr/include/openssl/evp.h ] || need+=(libssl-dev)
  [ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
  [ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
  # NetCDF-4, for simulate --format netcdf.
  [ -f /usr/include/netcdf.h ] || need+=(libnetcdf-dev)
  # MPI, for the simulations on the ranks of a cluster job (optional in the build).
  command -v mpirun >/dev/null 2>&1 || need+=(openmpi-bin)
  dpkg -s libopenmpi-dev >/dev/null 2>&1 || need+=(libopenmpi-dev)
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "installing: ${need[*]}"
  "${sudo[@]}" apt-get update -qq
  # Without recommends: the solver's package pulls in MPI and PETSc as hard
  # dependencies already, and its recommends would add far more.
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
}
