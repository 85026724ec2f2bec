# add_gauge(NAME FILE file-name SOURCES ... LANGUAGE primary sub
#           [PRODUCT "product name"] [COMPANY ...] [COPYRIGHT ...] [INCLUDE dir ...]
#           [IMPORT_DEFS file.def ...] [IMPORTS dll:name,...] [COMPANIONS name ...]
#           [EXTRA_LINK args ...])
#
# Builds one gauge module: the module's sources with the frame, compiled freestanding for
# i686 Windows; the bitmaps that the gauge's painter (its pictures.cpp, target NAME-pictures)
# writes; a version resource when PRODUCT is given; an import library for each IMPORT_DEFS file,
# our own description of the exports the gauge imports from a module not ours; exports Linkage
# and ImportTable only.  The file lands in GAUGE_DIST_DIR.
#
# A module costs its file size and memory on every panel that places it, so it is built to
# the smallest layout the loaders of Windows 95/98 and NT 4 take: the headers and four
# sections (code, records, resources, relocations), each padded once to the 512-byte file
# alignment (tools/size-report computes that limit and the tests hold every module to it).
#  -Os          no 16-byte padding between functions: the code and its constants of every
#               gauge fit one or two file units instead of two or three
#  /merge:.rdata=.text
#               read-only data (the gauge name, constants, the export directory and, where
#               there are imports, the import tables) shares the code's read-only section
#               instead of a section of its own; .bss already goes into .data by lld's default
#  /filealign:512, and the default /align (4096): the alignments those loaders require
#  /opt:noicf   the init and deinit routines are two routines, not one folded address
#  /timestamp:0 the header's time stamp is not the time of linking, so the same sources give
#               the same file, byte for byte; a loader reads it only to check imports bound
#               against this module, and nothing binds against a gauge (lld's /Brepro would
#               add a debug directory for its hash)
#  short_stub.py  lld-link writes a 120-byte DOS part and ignores /stub; with it the headers
#               of four sections take 528 bytes, so the DOS part is cut to 72 bytes after
#               linking (see the script); it also writes DllCharacteristics 0, as the
#               linkers of those loaders did (lld sets 0x0540)
# Not given, so not there: debug information, a load configuration, TLS, imports beyond what
# a module names itself.
set(GAUGE_CXX_FLAGS
    --target=i686-pc-windows-msvc -march=pentium -std=c++20 -Os
    -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-stack-protector -Wall -Wextra -Werror)
set(GAUGE_LINK_FLAGS
    /nologo /dll /nodefaultlib /entry:DllEntry /subsystem:windows,4.0 /osversion:4.0
    /filealign:512 /merge:.rdata=.text /opt:ref /opt:noicf /timestamp:0)
# A module that imports keeps the import address table, which the loader writes, in writable
# data (/merge:.idata=.data, see modeplate), overriding lld's own rule for it (.idata=.rdata);
# lld then warns at every link and has no switch to hear that the override is meant. Merging all
# read-only data into .data instead would obey the rule but cost modeplate a 512-byte unit more
# than its limit, so the link drops exactly that line and passes on everything else it says.
# (No semicolon in the script: CMake would split the command there.)
set(GAUGE_LINK_COMMAND bash -o pipefail -c [["$0" "$@" 2>&1 | (grep -vxF 'lld-link: warning: .idata=.rdata: already merged into .data' || true)]]
    ${GAUGE_LINK})
# The test-only copies (see add_gauge): the second image base, and the undefined-behaviour checks,
# every one a trap; float-cast-overflow, which clang 14 counts in "undefined", is named as well,
# since the gauges' float-to-integer paths are what the checks are above all for.
set(GAUGE_RELINK_BASE 0x12340000)
set(GAUGE_TRAP_FLAGS -fsanitize=undefined,float-cast-overflow -fsanitize-trap=all)
set(GAUGE_TRAPPING_DIR ${CMAKE_BINARY_DIR}/trapping)
find_program(GAUGE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(GAUGE_DLLTOOL NAMES llvm-dlltool REQUIRED)
set(GAUGE_SHORT_STUB ${GAUGE_PYTHON} ${PROJECT_SOURCE_DIR}/tools/short_stub.py)

# gauge_compile(objects-var work-dir label source ... [INCLUDE dir ...] [FLAGS flag ...]): the
# gauge compiler on each source, with the gauge flags and any given, objects into work-dir.
function(gauge_compile var work label)
  cmake_parse_arguments(C "" "" "INCLUDE;FLAGS" ${ARGN})
  set(objects)
  foreach(source IN LISTS C_UNPARSED_ARGUMENTS)
    get_filename_component(stem ${source} NAME_WE)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(object ${work}/${stem}.obj)
    set(includes -I${GAUGE_SOURCE_ROOT} -I${CMAKE_CURRENT_SOURCE_DIR})
    foreach(dir IN LISTS C_INCLUDE)
      list(APPEND includes -I${dir})
    endforeach()
    add_custom_command(OUTPUT ${object}
      COMMAND ${GAUGE_CXX} ${GAUGE_CXX_FLAGS} ${C_FLAGS} ${includes} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} DEPFILE ${object}.d
      COMMENT "Compiling ${label}: ${stem}.cpp" VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${var} ${objects} PARENT_SCOPE)
endfunction()

# gauge_link(name file destination def-content INPUTS ... [DEPENDS ...] [FLAGS ...]): links a
# module of file name `file` into `destination` with the gauge flags (and any given) and the short
# DOS part, and adds the target `name` to ALL.  The flags and inputs go through a response file,
# <work>/<name>.rsp, so that a test can link the module again exactly as the build did.
function(gauge_link name file destination def)
  cmake_parse_arguments(L "" "" "INPUTS;DEPENDS;FLAGS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(GENERATE OUTPUT ${work}/${name}.def CONTENT "LIBRARY ${file}\nEXPORTS\n${def}")
  set(rsp)
  foreach(arg IN LISTS GAUGE_LINK_FLAGS L_FLAGS L_INPUTS)
    string(APPEND rsp "\"${arg}\"\n")
  endforeach()
  string(APPEND rsp "\"/def:${work}/${name}.def\"\n")
  file(GENERATE OUTPUT ${work}/${name}.rsp CONTENT "${rsp}")
  set(out ${destination}/${file})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${destination}
    COMMAND ${GAUGE_LINK_COMMAND} @${work}/${name}.rsp /implib:${work}/${name}.lib /out:${work}/${file}
    COMMAND ${GAUGE_SHORT_STUB} ${work}/${file} ${out}
    DEPENDS ${L_DEPENDS} ${work}/${name}.def ${work}/${name}.rsp ${PROJECT_SOURCE_DIR}/tools/short_stub.py
            ${PROJECT_SOURCE_DIR}/tools/pe.py
    COMMENT "Linking ${name}: ${file}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL PROPERTY GAUGE_LINK_RSP_${name} ${work}/${name}.rsp)
endfunction()

# add_bare_module(NAME FILE file-name DESTINATION dir SOURCES ... EXPORTS name ...)
# A module built exactly as the gauges are, without the frame, resources or a version: for
# fixtures that must cost what gauge code costs (panelhost's bench compares against one).
function(add_bare_module name)
  cmake_parse_arguments(M "" "FILE;DESTINATION" "SOURCES;EXPORTS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${work})
  gauge_compile(objects ${work} ${name} ${M_SOURCES})
  list(JOIN M_EXPORTS "\n    " exports)
  gauge_link(${name} ${M_FILE} ${M_DESTINATION} "    ${exports}\n" INPUTS ${objects} DEPENDS ${objects})
endfunction()

function(add_gauge name)
  cmake_parse_arguments(G "" "FILE;PRODUCT;COMPANY;COPYRIGHT"
    "SOURCES;LANGUAGE;INCLUDE;EXTRA_LINK;IMPORT_DEFS;IMPORTS;COMPANIONS" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${work}/bitmaps ${work}/trapping)

  gauge_compile(objects ${work} ${name} ${G_SOURCES} ${GAUGE_SOURCE_ROOT}/frame/frame.cpp
                INCLUDE ${G_INCLUDE})

  # The painter, a Win32 program on the painters' library, writes the bitmaps and lists them
  # (bitmaps.rc, bitmaps.txt): ids and sizes are written once, in the gauge's own code.
  add_executable(${name}-pictures ${src}/pictures.cpp)
  target_link_libraries(${name}-pictures PRIVATE pictures)
  set(manifest ${work}/bitmaps/bitmaps.rc ${work}/bitmaps/bitmaps.txt)
  add_custom_command(OUTPUT ${manifest}
    COMMAND ${name}-pictures ${work}/bitmaps
    DEPENDS ${name}-pictures
    COMMENT "Painting ${name}'s bitmaps" VERBATIM)

  # A module the gauge imports from that is not ours (decelunit.GAU for modeplate) is linked
  # against through an import library made from our own description of the exports it uses.
  set(import_libs)
  foreach(def IN LISTS G_IMPORT_DEFS)
    get_filename_component(def ${def} ABSOLUTE BASE_DIR ${src})
    get_filename_component(stem ${def} NAME_WE)
    file(STRINGS ${def} library REGEX "^LIBRARY ")
    string(REGEX REPLACE "^LIBRARY +" "" library "${library}")
    set(lib ${CMAKE_CURRENT_BINARY_DIR}/${stem}.lib)
    add_custom_command(OUTPUT ${lib}
      COMMAND ${GAUGE_DLLTOOL} -m i386 -d ${def} -l ${lib}
      DEPENDS ${def}
      COMMENT "Import library of ${library}" VERBATIM)
    list(APPEND import_libs ${lib})
  endforeach()

  list(GET G_LANGUAGE 0 primary)
  list(GET G_LANGUAGE 1 sub)
  # Written only when it changes: a new file at every configure would remake every module.
  file(CONFIGURE OUTPUT ${work}/language.rc CONTENT "LANGUAGE @primary@, @sub@\n" @ONLY)
  set(parts ${work}/language.rc ${work}/bitmaps/bitmaps.rc)
  if(G_PRODUCT)
    set(product "${G_PRODUCT}")
    set(company "${G_COMPANY}")
    set(copyright "${G_COPYRIGHT}")
    configure_file(${GAUGE_SOURCE_ROOT}/frame/version.rc.in ${work}/version.rc @ONLY)
    list(APPEND parts ${work}/version.rc)
  endif()
  # "--": llvm-rc reads a path such as /c... as one of its own /options.  pad_resources.py pads
  # every resource of a module that holds one of 64 KB or more for Windows 95 (see the script).
  add_custom_command(OUTPUT ${work}/${name}.res
    COMMAND ${CMAKE_COMMAND} -DOUT=${work}/${name}.rc "-DPARTS=${parts}" -P ${PROJECT_SOURCE_DIR}/cmake/concat.cmake
    COMMAND ${GAUGE_RC} /nologo /fo ${work}/${name}-unpadded.res -- ${work}/${name}.rc
    COMMAND ${GAUGE_PYTHON} ${PROJECT_SOURCE_DIR}/tools/pad_resources.py ${work}/${name}-unpadded.res ${work}/${name}.res
    DEPENDS ${parts} ${work}/bitmaps/bitmaps.txt ${PROJECT_SOURCE_DIR}/cmake/concat.cmake
            ${PROJECT_SOURCE_DIR}/tools/pad_resources.py ${PROJECT_SOURCE_DIR}/tools/pe.py
    COMMENT "Resources of ${name}" VERBATIM)

  # What the tests hold the module to, recorded beside the gauge in the one list of gauges: the
  # bitmaps as painted, the resource language, the version resource's product or none, whether
  # Linkage names one routine twice (the gauge's own declaration in gauge.h says), the imports,
  # and the companion modules it needs loaded beside it.
  math(EXPR language "(${sub} << 10) | ${primary}" OUTPUT_FORMAT HEXADECIMAL)
  file(READ ${src}/gauge.h gauge_h)
  set(linkage two)
  if(gauge_h MATCHES "one_module_routine = true")
    set(linkage one)
  endif()
  set(check --linkage ${linkage} --language ${language} --bitmaps ${work}/bitmaps/bitmaps.txt)
  if(G_PRODUCT)
    list(APPEND check --product ${G_PRODUCT})
  else()
    list(APPEND check --no-version)
  endif()
  foreach(import IN LISTS G_IMPORTS)
    list(APPEND check --import ${import})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY GAUGES ${name})
  set_property(GLOBAL PROPERTY GAUGE_CHECK_${name} ${check})
  set_property(GLOBAL PROPERTY GAUGE_IMPORTS_${name} ${G_IMPORTS})
  set(companions)
  foreach(companion IN LISTS G_COMPANIONS)
    get_property(file GLOBAL PROPERTY COMPANION_FILE_${companion})
    if(NOT file)
      message(FATAL_ERROR "${name}: no companion module ${companion} (add_companion)")
    endif()
    list(APPEND companions ${file})
  endforeach()
  set_property(GLOBAL PROPERTY GAUGE_COMPANIONS_${name} ${companions})
  set_property(GLOBAL PROPERTY GAUGE_COMPANION_TARGETS_${name} ${G_COMPANIONS})
  if(EXISTS ${src}/preview.scn)
    set_property(GLOBAL PROPERTY GAUGE_PREVIEW_${name} ${src}/preview.scn)
  endif()

  set(exports "    Linkage DATA\n    ImportTable DATA\n")
  gauge_link(${name} ${G_FILE} ${GAUGE_DIST_DIR} "${exports}"
    INPUTS ${objects} ${work}/${name}.res ${import_libs} ${G_EXTRA_LINK}
    DEPENDS ${objects} ${work}/${name}.res ${import_libs})
  set_property(GLOBAL PROPERTY GAUGE_FILE_${name} ${GAUGE_DIST_DIR}/${G_FILE})

  # For the tests only, never in the dist folder:
  #  - the same objects linked at another image base, which tools/check_relocations.py compares
  #    with the shipped file: every byte that moves with the base must have its relocation;
  #  - a trapping copy, compiled with clang's checks for undefined behaviour, each a trap
  #    instruction (no runtime library), which panelhost reports as an exception in the module.
  gauge_link(${name}-relinked ${G_FILE} ${work}/relinked "${exports}"
    INPUTS ${objects} ${work}/${name}.res ${import_libs} ${G_EXTRA_LINK}
    DEPENDS ${objects} ${work}/${name}.res ${import_libs}
    FLAGS /base:${GAUGE_RELINK_BASE})
  set_property(GLOBAL PROPERTY GAUGE_RELINKED_${name} ${work}/relinked/${G_FILE})
  gauge_compile(trapping ${work}/trapping "${name} (trapping)" ${G_SOURCES} ${GAUGE_SOURCE_ROOT}/frame/frame.cpp
                INCLUDE ${G_INCLUDE} FLAGS ${GAUGE_TRAP_FLAGS})
  gauge_link(${name}-trapping ${G_FILE} ${GAUGE_TRAPPING_DIR} "${exports}"
    INPUTS ${trapping} ${work}/${name}.res ${import_libs} ${G_EXTRA_LINK}
    DEPENDS ${trapping} ${work}/${name}.res ${import_libs})
  # The copies share the gauge's objects and resources: built after it, so that no two targets
  # run the same rule at once (make -j would write one file twice).
  add_dependencies(${name}-relinked ${name})
  add_dependencies(${name}-trapping ${name})
  set_property(GLOBAL PROPERTY GAUGE_TRAPPING_${name} ${GAUGE_TRAPPING_DIR}/${G_FILE})
endfunction()

# gauge_file(var name [RELINKED | TRAPPING | CHECK | COMPANIONS | PREVIEW ...]): the path of the
# module file that add_gauge(name ...) builds, of its copy linked at another base or its trapping
# copy, or another of the gauge's records: check_module's arguments, the companion files, the
# preview scenario.
function(gauge_file var name)
  set(kind FILE)
  if(ARGC GREATER 2)
    set(kind ${ARGV2})
  endif()
  get_property(file GLOBAL PROPERTY GAUGE_${kind}_${name})
  get_property(known GLOBAL PROPERTY GAUGE_FILE_${name})
  if(NOT known)
    message(FATAL_ERROR "no gauge named ${name}")
  endif()
  set(${var} ${file} PARENT_SCOPE)
endfunction()

# add_companion(name FILE file SOURCES ...): a module that gauges load beside them (decelunit for
# modeplate), built as the gauges are into this build folder, never into the dist folder.
function(add_companion name)
  cmake_parse_arguments(C "" "FILE" "SOURCES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${C_FILE})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  gauge_compile(objects ${CMAKE_CURRENT_BINARY_DIR}/${name} ${name} ${C_SOURCES})
  add_custom_command(OUTPUT ${out}
    COMMAND ${GAUGE_LINK} ${GAUGE_LINK_FLAGS} /implib:${CMAKE_CURRENT_BINARY_DIR}/${name}-stand-in.lib /out:${out} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking the companion ${C_FILE}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL PROPERTY COMPANION_FILE_${name} ${out})
  set_property(GLOBAL APPEND PROPERTY COMPANIONS ${name})
endfunction()

# scenario_pictures(var scenario folder): the pictures a scenario's png and sheet steps write, as
# paths in `folder` (where panelhost run --out puts them): the outputs of the step that runs it.
function(scenario_pictures var scn folder)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scn})
  file(STRINGS ${scn} steps REGEX "^[ \t]*(png|sheet)[ \t]")
  set(outputs)
  foreach(step IN LISTS steps)
    string(REGEX MATCH "^[ \t]*(png|sheet)[ \t]+([^ \t#]+)" _ "${step}")
    list(APPEND outputs ${folder}/${CMAKE_MATCH_2})
  endforeach()
  set(${var} ${outputs} PARENT_SCOPE)
endfunction()
