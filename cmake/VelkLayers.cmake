# One static library per layer. A layer sees its own folder and the folders of the
# layers it links, nothing else: each library publishes an include root of its own that
# holds only a link to its folder, so an include of a higher layer's header fails to
# build instead of quietly working.
#
#   velk_layer(<folder> DEPS <libraries below it...>)  defines the library velk_<folder>

function(velk_layer folder)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  set(lib velk_${folder})
  add_library(${lib} STATIC)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  if(WIN32)
    # Links in the build tree need privileges there; the layers are checked on the
    # other systems.
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    file(MAKE_DIRECTORY ${root})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${lib} PUBLIC ${root})
  endif()
  target_link_libraries(${lib} PUBLIC ${L_DEPS})
  target_compile_options(${lib} PRIVATE -Wall -Wextra)
endfunction()
