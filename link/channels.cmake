# Channels, registry and the OS pieces they stand on.
target_sources(velkcore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/uCommClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uUDPClass.h ${CMAKE_CURRENT_LIST_DIR}/uUDPClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uSPClass.h ${CMAKE_CURRENT_LIST_DIR}/uSPClass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uPosReciveNew.h ${CMAKE_CURRENT_LIST_DIR}/uPosReciveNew.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uSerialPortName.h ${CMAKE_CURRENT_LIST_DIR}/uSerialPortName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/uPacer.h ${CMAKE_CURRENT_LIST_DIR}/platform/uPacer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/uUdpSocket.h)
if(WIN32)
  target_sources(velkcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/uUdpSocketWin.cpp)
  target_link_libraries(velkcore PUBLIC ws2_32)
else()
  target_sources(velkcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform/uUdpSocketPosix.cpp)
  find_package(Threads REQUIRED)
  target_link_libraries(velkcore PUBLIC Threads::Threads)
endif()
