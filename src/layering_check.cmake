# The layers hold only while a lower target cannot see an upper layer's headers. Each case
# compiles, with exactly the include roots a target builds with, a file that includes one of
# the target's own headers and then a header of the layer above it: the compile must fail, on
# the second not being found.

# The include roots `target` compiles with: its own, and those of every library it links, followed through.
function(hushbox_include_roots_of target roots_out)
  get_target_property(roots ${target} INCLUDE_DIRECTORIES)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending library)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(NOT TARGET ${library} OR library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    get_target_property(library_roots ${library} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(library_links ${library} INTERFACE_LINK_LIBRARIES)
    if(library_roots)
      list(APPEND roots ${library_roots})
    endif()
    if(library_links)
      list(APPEND pending ${library_links})
    endif()
  endwhile()
  list(FILTER roots EXCLUDE REGEX "(-NOTFOUND$|\\$<)")
  list(REMOVE_DUPLICATES roots)
  set(${roots_out} ${roots} PARENT_SCOPE)
endfunction()

function(hushbox_expect_unseen target own_header upper_header upper_source)
  if(NOT EXISTS ${upper_source})
    message(FATAL_ERROR "layering check: ${upper_source} is gone; name another header of the layer above ${target}")
  endif()
  hushbox_include_roots_of(${target} roots)
  list(TRANSFORM roots PREPEND "-I")
  set(folder ${CMAKE_BINARY_DIR}/layering_check/${target})
  file(WRITE ${folder}/reach_up.cpp "#include \"${own_header}\"\n#include \"${upper_header}\"\n")
  try_compile(reached ${folder}/build SOURCES ${folder}/reach_up.cpp COMPILE_DEFINITIONS ${roots}
              CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON OUTPUT_VARIABLE output)
  string(FIND "${output}" "${own_header}: No such file" own_unseen)
  if(NOT own_unseen EQUAL -1)
    message(FATAL_ERROR "layering check: ${target} does not see its own \"${own_header}\":\n${output}")
  endif()
  # Found is broken, whether or not the rest compiled.
  string(FIND "${output}" "${upper_header}: No such file" upper_unseen)
  if(reached OR upper_unseen EQUAL -1)
    message(FATAL_ERROR "Layering broken: ${target} can include \"${upper_header}\" from a layer above it. "
                        "Each library must see only its own folder and those of the libraries it links.")
  endif()
endfunction()

hushbox_expect_unseen(hushbox_platform_tor platform/tor/state_directory.hpp tor/client.hpp
                      ${CMAKE_SOURCE_DIR}/src/tor/client.hpp)
hushbox_expect_unseen(hushbox_config config/content_type.hpp platform/shell/shell.hpp
                      ${CMAKE_SOURCE_DIR}/src/platform/shell/shell.hpp)
hushbox_expect_unseen(hushbox_shell platform/shell/shell.hpp config/context.hpp
                      ${CMAKE_SOURCE_DIR}/config/context.hpp)
