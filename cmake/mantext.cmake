# cmake -DGROFF=... -DIN=page -DOUT=text -P mantext.cmake: a manual page as plain text for Windows
# (no bold or underline by overstriking, no hyphenation), UTF-8 with a byte order mark, CRLF.
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-c -P-b -P-u -rHY=0 -ww ${IN}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not format ${IN}:\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT}.part "${bom}${text}")
file(RENAME ${OUT}.part ${OUT})
