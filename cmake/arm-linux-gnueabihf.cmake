# Cross-builds for 32-bit ARM Linux with hardware floating point (Raspberry
# Pi OS 32-bit, Debian armhf) with Debian's g++-arm-linux-gnueabihf. With
# qemu-user at hand the tests run under it. Use:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(QDXTOP_TRIPLE arm-linux-gnueabihf)
set(QDXTOP_QEMU qemu-arm)
set(QDXTOP_DEBIAN_ARCHITECTURE armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
