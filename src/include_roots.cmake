# Each library shows the targets that link it its own folder alone, under the prefix its includes
# are written with ("base/…", "platform/tor/…"): its only include root is a folder of the build
# tree holding one link, <prefix> → its source folder. A header of a library a target does not
# link is not found, so an include that reaches up a layer does not compile.

# Makes <build>/include/<name>/<prefix> a link to `folder` and returns that include root.
function(hushbox_include_root name prefix folder root_out)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  cmake_path(GET prefix PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  set(${root_out} ${root} PARENT_SCOPE)
endfunction()

# Shows `target`'s folder to it and to whatever links it, as "<prefix>/…": the calling
# CMakeLists.txt's folder, or the one given after the prefix.
function(hushbox_expose target prefix)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 2)
    set(folder ${ARGV2})
  endif()
  hushbox_include_root(${target} ${prefix} ${folder} root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
