# cmake -DIN=altiscope.cpp -DOUT=FILE -P plant_fault.cmake: a copy of altiscope's source with a
# fault planted for the flight's rules to catch: the alert no longer disarms once it fired, so it
# fires at every update while the height is at or below the decision height. The line must be
# there exactly once, or the fault would silently not be planted.
file(READ ${IN} source)
set(line "        show(red_lamp);\n        armed = 0;\n")
string(FIND "${source}" "${line}" first)
string(FIND "${source}" "${line}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "${IN}: the alert's disarming line is not there exactly once; update plant_fault.cmake")
endif()
string(REPLACE "${line}" "        show(red_lamp);\n" source "${source}")
file(WRITE ${OUT} "${source}")
