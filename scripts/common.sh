# Shared by the run and test scripts: the Debian packages the program and its
# tests need, and the build.

TESSEL_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-websockets-dev libgl-dev libxcb1-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fuse3 xdg-utils xvfb
  mosquitto mosquitto-clients openssl strace
)

# What the tests of the Windows calls need: a cross compiler, wine to run its
# programs, GoogleTest's sources to build for Windows, and Qt's headers to
# compile the Windows backend against.
TESSEL_WINDOWS_TEST_PACKAGES=(
  cmake ninja-build qt6-base-dev
  g++-mingw-w64-x86-64 wine wine64 googletest
)

# Installs the packages that are missing: those named, else TESSEL_PACKAGES.
install_packages() {
  local packages=("$@")
  [ ${#packages[@]} -gt 0 ] || packages=("${TESSEL_PACKAGES[@]}")
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures build/ and builds there the targets named, else everything, with
# as many jobs as CMAKE_BUILD_PARALLEL_LEVEL says, or one for every core.
build_program() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
}
