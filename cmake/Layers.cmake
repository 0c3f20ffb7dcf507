# The layer rules of src/: every folder there is a layer with a library of its own
# (src/CMakeLists.txt), and a file may include, by "<folder>/...", only its own layer and the
# layers its library links, directly or through the layers those link. Every .cpp under src/
# but driver/main.cpp (the updater variants' entry, part of driver) is in exactly one layer's
# source list, the posix or windows one for a system's own file, so no file is left out of
# either system's build unnoticed. A file belongs to the layer of its folder: a list names
# only files of its own folder, a system's own implementation included.
#
# Two uses:
#  - include()d from src/CMakeLists.txt, after the layers' libraries are defined:
#    vesk_check_layers(<layer>...) checks at configure time (message(FATAL_ERROR) on a broken
#    rule) and adds a build step that checks again whenever a file under src/ changes, before
#    any layer compiles.
#  - run by that build step as a script: cmake -DVESK_LAYER_RULES=<file> -DVESK_LAYER_STAMP=<file>
#    -P Layers.cmake, the rules file being what configure wrote.

if(CMAKE_SCRIPT_MODE_FILE)
  # A script has no project to take its policies from; the check below is defined under these.
  cmake_minimum_required(VERSION 3.25)
endif()

# Checks the rules held in VESK_LAYERS, VESK_LAYER_<layer>_LINKS (the layers its library links
# directly) and VESK_LAYER_<layer>_FILES (its .cpp files, relative to src_dir, both systems').
function(_vesk_layer_check src_dir)
  set(problems "")
  foreach(layer IN LISTS VESK_LAYERS)
    # The layers reachable through the links; reaching the layer itself is a cycle.
    set(reach "")
    set(todo ${VESK_LAYER_${layer}_LINKS})
    while(todo)
      list(POP_FRONT todo next)
      if(next STREQUAL layer)
        string(REPLACE ";" ", " through "${reach}")
        list(APPEND problems "vesk_${layer} links itself through ${through}: layers link only downwards")
        break()
      endif()
      if(NOT next IN_LIST reach)
        list(APPEND reach ${next})
        list(APPEND todo ${VESK_LAYER_${next}_LINKS})
      endif()
    endwhile()
    set(reach_${layer} ${layer} ${reach})
    foreach(f IN LISTS VESK_LAYER_${layer}_FILES)
      if(DEFINED owner_${f})
        list(APPEND problems "src/${f} is listed in vesk_${owner_${f}} and in vesk_${layer}")
      endif()
      set(owner_${f} ${layer})
      string(REGEX MATCH "^[^/]+" folder "${f}")
      if(NOT folder STREQUAL layer)
        string(CONCAT p "src/${f} is listed in vesk_${layer}, but lies in ${folder}/: a file "
                        "is built into the layer of its folder")
        list(APPEND problems "${p}")
      endif()
      if(NOT EXISTS "${src_dir}/${f}")
        list(APPEND problems "src/${f} is listed in vesk_${layer}'s sources but does not exist")
      endif()
    endforeach()
  endforeach()
  set(owner_driver/main.cpp driver)

  file(GLOB_RECURSE files RELATIVE "${src_dir}" "${src_dir}/*.cpp" "${src_dir}/*.h")
  list(SORT files)
  foreach(f IN LISTS files)
    string(REGEX MATCH "^[^/]+" layer "${f}")
    if(NOT layer IN_LIST VESK_LAYERS)
      list(APPEND problems "src/${f} is in no layer: ${layer}/ has no library in src/CMakeLists.txt")
      continue()
    endif()
    if(f MATCHES "\\.cpp$" AND NOT DEFINED owner_${f})
      string(CONCAT p "src/${f} is in no layer's source list: add it to its layer's list in "
                      "src/CMakeLists.txt (the posix or windows list if only one system builds it)")
      list(APPEND problems "${p}")
      continue()
    endif()
    file(STRINGS "${src_dir}/${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([^\"/]+)/[^\"]*\"" included "${line}")
      set(target_layer ${CMAKE_MATCH_1})
      if(target_layer IN_LIST VESK_LAYERS)
        if(NOT target_layer IN_LIST reach_${layer})
          set(linked "${VESK_LAYER_${layer}_LINKS}")
          if(linked STREQUAL "")
            set(linked "nothing")
          endif()
          string(REPLACE ";" ", " linked "${linked}")
          string(CONCAT p "src/${f} (layer ${layer}) includes ${included}, but vesk_${layer} does "
                          "not link vesk_${target_layer}, directly or through the layers it links "
                          "(${linked}). A layer uses only the layers below it: move the code, or "
                          "link the layer in src/CMakeLists.txt if it is below")
          list(APPEND problems "${p}")
        endif()
      elseif(IS_DIRECTORY "${src_dir}/${target_layer}")
        list(APPEND problems "src/${f} includes ${included}, and src/${target_layer}/ is no layer")
      endif()
    endforeach()
  endforeach()

  if(problems)
    list(LENGTH problems n)
    set(text "The layer rules of src/ are broken (${n}):")
    foreach(p IN LISTS problems)
      string(APPEND text "\n  - ${p}")
    endforeach()
    message(FATAL_ERROR "${text}\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  include("${VESK_LAYER_RULES}")
  _vesk_layer_check("${VESK_LAYER_SRC_DIR}")
  file(TOUCH "${VESK_LAYER_STAMP}")
  return()
endif()

# vesk_check_layers(<layer>...): the layers in order, each a STATIC library vesk_<layer> whose
# sources of both systems are in vesk_<layer>_sources, vesk_<layer>_posix_sources and
# vesk_<layer>_windows_sources. Its links among the layers are read from the target, so the
# rules checked are the libraries as built.
function(vesk_check_layers)
  set(VESK_LAYERS ${ARGN})
  set(rules "set(VESK_LAYERS ${VESK_LAYERS})\nset(VESK_LAYER_SRC_DIR \"${CMAKE_CURRENT_SOURCE_DIR}\")\n")
  foreach(layer IN LISTS VESK_LAYERS)
    get_target_property(linked vesk_${layer} LINK_LIBRARIES)
    set(links "")
    foreach(lib IN LISTS linked)
      if(lib MATCHES "^vesk_(.+)$" AND CMAKE_MATCH_1 IN_LIST VESK_LAYERS)
        list(APPEND links ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set(VESK_LAYER_${layer}_LINKS ${links})
    set(VESK_LAYER_${layer}_FILES
        ${vesk_${layer}_sources} ${vesk_${layer}_posix_sources} ${vesk_${layer}_windows_sources})
    string(APPEND rules "set(VESK_LAYER_${layer}_LINKS ${links})\n"
                        "set(VESK_LAYER_${layer}_FILES ${VESK_LAYER_${layer}_FILES})\n")
  endforeach()
  _vesk_layer_check("${CMAKE_CURRENT_SOURCE_DIR}")

  # The same check at build time, so an include added to an existing file is refused by the
  # next build, not only by the next configure. A new file reconfigures through the glob.
  set(rules_file "${CMAKE_CURRENT_BINARY_DIR}/layer_rules.cmake")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/layer_rules.checked")
  file(CONFIGURE OUTPUT "${rules_file}" CONTENT "${rules}" @ONLY)
  file(GLOB_RECURSE watched CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DVESK_LAYER_RULES=${rules_file}" "-DVESK_LAYER_STAMP=${stamp}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${watched} "${rules_file}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Checking the layer rules of src/"
    VERBATIM)
  add_custom_target(vesk_layer_check DEPENDS "${stamp}")
  foreach(layer IN LISTS VESK_LAYERS)
    add_dependencies(vesk_${layer} vesk_layer_check)
  endforeach()
endfunction()
