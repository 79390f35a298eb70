# Cross-builds for the ARMv6 Raspberry Pis (Pi Zero, Zero W, Pi 1) with
# Debian's g++-arm-linux-gnueabi (armel: ARMv5TE code with software floating
# point, which the Pi Zero's and Pi 1's ARM1176 and every later ARM core run).
# The program is linked statically: Raspberry Pi OS 32-bit on those boards
# calls itself armhf and has no armel libraries, so the program brings its
# own. It is packaged as qdxtop-armv6 for armhf. With qemu-user at hand the
# tests run under it on an emulated ARM1176. Use:
#   cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
set(QDXTOP_TRIPLE arm-linux-gnueabi)
set(QDXTOP_QEMU qemu-arm)
set(QDXTOP_QEMU_CPU arm1176)
set(QDXTOP_STATIC ON)
set(QDXTOP_DEBIAN_ARCHITECTURE armhf)
set(QDXTOP_DEBIAN_PACKAGE qdxtop-armv6)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
