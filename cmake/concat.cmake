# cmake -DOUT=FILE -DPARTS=a;b;c -P concat.cmake: writes the parts one after another into FILE
# (the resource script of a gauge: its language, the painted bitmaps, its version resource).
set(text "")
foreach(part IN LISTS PARTS)
  file(READ ${part} piece)
  string(APPEND text "${piece}")
endforeach()
file(WRITE ${OUT} "${text}")
