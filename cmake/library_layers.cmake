# The program's libraries use each other one way only (docs/architecture.md, "Libraries"): a file
# of a library includes only its own headers and those of the libraries it links, directly or
# through others, and the links form no circle. Each library and program below lists its headers
# beside its sources; at configure time their files and links are written to library_layers.txt,
# and before a target is compiled cmake/check_includes.py checks its includes, so the build fails
# on a header of a library above. The test command runs the same check over all of them.

set(VIREON_LAYERED_TARGETS easy vireon_options vireon_dsp vireon_rds vireon_waterfall vireon_radio vireon_demod
  vireon_audio vireon_window vireon_ui vireon_app vireon rtl_tcp_sim)
set(VIREON_LAYERS ${CMAKE_BINARY_DIR}/library_layers.txt)
set(VIREON_INCLUDE_CHECK ${CMAKE_SOURCE_DIR}/cmake/check_includes.py)

# The files of target that lie in the source tree (generated ones in the build tree left out), as
# absolute paths.
function(vireon_layer_files target result)
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${folder}/${source})
    endif()
    string(FIND "${source}" "${CMAKE_BINARY_DIR}/" in_build)
    if(NOT in_build EQUAL 0)
      list(APPEND files ${source})
    endif()
  endforeach()
  set(${result} ${files} PARENT_SCOPE)
endfunction()

set(layers_text "")
foreach(target ${VIREON_LAYERED_TARGETS})
  get_target_property(folder ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
  string(APPEND layers_text "target ${target} ${folder}\n")
  vireon_layer_files(${target} files)
  foreach(file ${files})
    file(RELATIVE_PATH file ${CMAKE_SOURCE_DIR} ${file})
    string(APPEND layers_text "file ${target} ${file}\n")
  endforeach()
  get_target_property(linked ${target} LINK_LIBRARIES)
  foreach(other ${linked})
    if(other IN_LIST VIREON_LAYERED_TARGETS)
      string(APPEND layers_text "link ${target} ${other}\n")
    endif()
  endforeach()
endforeach()
# Rewritten only when it changes, so that an unchanged list does not run the checks again.
file(CONFIGURE OUTPUT ${VIREON_LAYERS} CONTENT "${layers_text}")

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
foreach(target ${VIREON_LAYERED_TARGETS})
  vireon_layer_files(${target} files)
  set(stamp ${CMAKE_BINARY_DIR}/layers/${target}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND /usr/bin/python3 ${VIREON_INCLUDE_CHECK} ${CMAKE_SOURCE_DIR} ${VIREON_LAYERS} ${target} --stamp ${stamp}
    DEPENDS ${files} ${VIREON_LAYERS} ${VIREON_INCLUDE_CHECK}
    COMMENT "Checking that ${target} includes only what it links")
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endforeach()

add_test(NAME libraries_use_only_the_libraries_below_them
  COMMAND /usr/bin/python3 ${VIREON_INCLUDE_CHECK} ${CMAKE_SOURCE_DIR} ${VIREON_LAYERS})
add_test(NAME include_check_finds_what_breaks_the_layers
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/support/check_includes_test.py)
set_tests_properties(libraries_use_only_the_libraries_below_them include_check_finds_what_breaks_the_layers
  PROPERTIES LABELS unit)
