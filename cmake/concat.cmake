# cmake -DOUT=FILE -DPARTS=a;b;c -P concat.cmake: writes the parts one after another into FILE
# (the resource script of a gauge: its language, the painted bitmaps, its version resource), only
# when that changes what FILE holds, so that its time tells when its content last changed.
set(text "")
foreach(part IN LISTS PARTS)
  file(READ ${part} piece)
  string(APPEND text "${piece}")
endforeach()
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
