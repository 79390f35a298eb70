# Cross-builds for 64-bit ARM Linux (Raspberry Pi OS 64-bit, Debian arm64)
# with Debian's g++-aarch64-linux-gnu. With qemu-user at hand the tests run
# under it, against the cross libraries in the sysroot. Use:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(QDXTOP_TRIPLE aarch64-linux-gnu)
set(QDXTOP_QEMU qemu-aarch64)
set(QDXTOP_DEBIAN_ARCHITECTURE arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
