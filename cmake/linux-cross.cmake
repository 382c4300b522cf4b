# Cross-compiles for Linux on another processor with Debian's cross
# compilers (g++-aarch64-linux-gnu, g++-s390x-linux-gnu); the tests run the
# executables under qemu-user, which finds the target's libraries through
# QEMU_LD_PREFIX (the presets set it). The including file sets
# TRACESTAMP_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and TRACESTAMP_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TRACESTAMP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TRACESTAMP_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TRACESTAMP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRACESTAMP_QEMU})
