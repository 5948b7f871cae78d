# boost_headers: Boost 1.81's header-only libraries (Asio, Beast, JSON).
# Natively they come from Debian's CMake package. The mingw cross compiler must not see
# /usr/include (glibc headers would shadow its own), so it gets a folder that holds only
# a link to the boost headers.
add_library(boost_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_boost_link_dir ${PROJECT_BINARY_DIR}/boost-include)
  if(NOT EXISTS ${_boost_link_dir}/boost)
    file(MAKE_DIRECTORY ${_boost_link_dir})
    file(CREATE_LINK /usr/include/boost ${_boost_link_dir}/boost SYMBOLIC)
  endif()
  target_include_directories(boost_headers SYSTEM INTERFACE ${_boost_link_dir})
  target_link_libraries(boost_headers INTERFACE ws2_32 mswsock)
else()
  find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
  find_package(Threads REQUIRED)
  target_link_libraries(boost_headers INTERFACE Boost::headers Threads::Threads)
endif()
target_compile_definitions(boost_headers INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_JSON_NO_LIB)
