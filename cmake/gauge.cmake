# add_gauge(NAME FILE file-name SOURCES ... PICTURES painter-target BITMAPS id ...
#           LANGUAGE primary sub [PRODUCT "product name"] [COMPANY ...] [COPYRIGHT ...]
#           [INCLUDE dir ...] [EXTRA_LINK args ...])
#
# Builds one gauge module: the module's sources with the frame, compiled freestanding for
# i686 Windows; the bitmaps that the painter target writes; a version resource when PRODUCT
# is given; exports Linkage and ImportTable only.  The file lands in GAUGE_DIST_DIR.
set(GAUGE_CXX_FLAGS
    --target=i686-pc-windows-msvc -march=pentium -std=c++20 -O2
    -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
    -fno-stack-protector -Wall -Wextra -Werror)
set(GAUGE_LINK_FLAGS
    /nologo /dll /nodefaultlib /entry:DllEntry /subsystem:windows,4.0 /osversion:4.0
    /opt:ref /opt:noicf)

function(add_gauge name)
  cmake_parse_arguments(G "" "FILE;PICTURES;PRODUCT;COMPANY;COPYRIGHT" "SOURCES;BITMAPS;LANGUAGE;INCLUDE;EXTRA_LINK;EXTRA_DEPENDS" ${ARGN})
  set(src ${CMAKE_CURRENT_SOURCE_DIR})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${work}/bitmaps)

  set(objects)
  foreach(source IN LISTS G_SOURCES ITEMS ${PROJECT_SOURCE_DIR}/frame/frame.cpp)
    get_filename_component(stem ${source} NAME_WE)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${src})
    set(object ${work}/${stem}.obj)
    set(includes -I${PROJECT_SOURCE_DIR} -I${src})
    foreach(dir IN LISTS G_INCLUDE)
      list(APPEND includes -I${dir})
    endforeach()
    add_custom_command(OUTPUT ${object}
      COMMAND ${GAUGE_CXX} ${GAUGE_CXX_FLAGS} ${includes} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} DEPFILE ${object}.d
      COMMENT "Compiling ${name}: ${stem}.cpp" VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(bitmaps)
  set(rc "LANGUAGE ${G_LANGUAGE}\n")
  foreach(id IN LISTS G_BITMAPS)
    math(EXPR number "${id}" OUTPUT_FORMAT DECIMAL)
    math(EXPR hex "${id}" OUTPUT_FORMAT HEXADECIMAL)
    string(TOUPPER ${hex} hex)
    string(REPLACE "0X" "0x" hex ${hex})
    string(LENGTH ${hex} digits)
    if(digits LESS 6)  # the painters name files with at least four hex digits
      string(SUBSTRING ${hex} 2 -1 hex)
      string(PREPEND hex "0x0")
    endif()
    set(file ${work}/bitmaps/${hex}.bmp)
    list(APPEND bitmaps ${file})
    string(APPEND rc "${number} BITMAP \"${file}\"\n")
  endforeach()
  add_custom_command(OUTPUT ${bitmaps}
    COMMAND ${G_PICTURES} ${work}/bitmaps
    DEPENDS ${G_PICTURES}
    COMMENT "Painting ${name}'s bitmaps" VERBATIM)

  if(G_PRODUCT)
    set(product "${G_PRODUCT}")
    set(company "${G_COMPANY}")
    set(copyright "${G_COPYRIGHT}")
    configure_file(${PROJECT_SOURCE_DIR}/frame/version.rc.in ${work}/version.rc @ONLY)
    file(READ ${work}/version.rc version)
    string(APPEND rc "${version}")
  endif()
  file(GENERATE OUTPUT ${work}/${name}.rc CONTENT "${rc}")
  add_custom_command(OUTPUT ${work}/${name}.res
    COMMAND ${GAUGE_RC} /nologo /fo ${work}/${name}.res ${work}/${name}.rc
    DEPENDS ${bitmaps} ${work}/${name}.rc
    COMMENT "Resources of ${name}" VERBATIM)

  file(GENERATE OUTPUT ${work}/${name}.def CONTENT "LIBRARY ${G_FILE}\nEXPORTS\n    Linkage DATA\n    ImportTable DATA\n")
  set(out ${GAUGE_DIST_DIR}/${G_FILE})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GAUGE_DIST_DIR}
    COMMAND ${GAUGE_LINK} ${GAUGE_LINK_FLAGS} /def:${work}/${name}.def /implib:${work}/${name}.lib /out:${out}
            ${objects} ${work}/${name}.res ${G_EXTRA_LINK}
    DEPENDS ${objects} ${work}/${name}.res ${work}/${name}.def ${G_EXTRA_DEPENDS}
    COMMENT "Linking ${G_FILE}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL PROPERTY GAUGE_FILE_${name} ${out})
endfunction()

# gauge_file(var name): the path of the module file that add_gauge(name ...) builds.
function(gauge_file var name)
  get_property(file GLOBAL PROPERTY GAUGE_FILE_${name})
  if(NOT file)
    message(FATAL_ERROR "no gauge named ${name}")
  endif()
  set(${var} ${file} PARENT_SCOPE)
endfunction()
