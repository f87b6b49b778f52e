# Copies IN to OUT with the line TAIL after it (the ES-module build's export statement).
file(READ ${IN} text)
if(TAIL)
  string(APPEND text "\n${TAIL}\n")
endif()
file(WRITE ${OUT} "${text}")
