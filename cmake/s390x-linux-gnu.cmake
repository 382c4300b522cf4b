# IBM Z Linux: a big-endian processor.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TRACESTAMP_CROSS_TRIPLE s390x-linux-gnu)
set(TRACESTAMP_QEMU /usr/bin/qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
