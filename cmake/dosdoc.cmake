# Writes one document of the program folder in the DOS form: code page 437,
# CR LF, at most 79 columns, no trailing blanks.
#   cmake -DMODE=text|man -DIN=source -DOUT=target [-DGROFF=path] -P dosdoc.cmake
# text: a plain text file (UTF-8); man: a man page rendered by groff.
if(MODE STREQUAL "man")
  # No hyphenation: a switch must stay one word to be found.
  execute_process(COMMAND ${GROFF} -man -Tascii -rLL=78n -rHY=0 -P-cbou ${IN}
                  OUTPUT_VARIABLE body RESULT_VARIABLE rc ERROR_VARIABLE err)
else()
  execute_process(COMMAND iconv -f UTF-8 -t CP437 ${IN}
                  OUTPUT_VARIABLE body RESULT_VARIABLE rc ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${IN}: ${err}")
endif()
string(REGEX REPLACE "[ \t]+\n" "\n" body "${body}")
string(REGEX REPLACE "^\n+" "" body "${body}")
string(REGEX REPLACE "\n\n+$" "\n" body "${body}")
string(REPEAT "[^\n]" 80 too_wide)
string(REGEX MATCH "${too_wide}[^\n]*" wide "${body}")
if(wide)
  message(FATAL_ERROR "${IN}: a line of more than 79 columns: ${wide}")
endif()
string(REPLACE "\n" "\r\n" body "${body}")
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
