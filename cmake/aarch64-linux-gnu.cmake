# Cross build for 64-bit Arm Linux with Debian's cross compiler and the arm64
# packages installed through multiarch: headers in /usr/include (and its
# aarch64-linux-gnu folder), libraries and CMake packages in
# /usr/lib/aarch64-linux-gnu, which the library architecture below selects.
# Programs run under user-mode emulation with the arm64 loader that multiarch
# puts at /lib/ld-linux-aarch64.so.1.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
