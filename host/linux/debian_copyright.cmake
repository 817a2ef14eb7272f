# cmake -DINPUT=<copyright.in> -DOFL_SOURCE=<a font's licence> -DOUTPUT=<copyright>
#       -P debian_copyright.cmake
# Writes the package's copyright file: the paragraphs of INPUT, then a stand-alone paragraph
# with the full text of the SIL Open Font License 1.1, which each copy of the fonts must
# carry. The text comes from the licence file a bundled font's npm package holds, from its
# title on, in the file's format: every line indented by one space, an empty line as " .".
file(READ "${OFL_SOURCE}" licence)
string(FIND "${licence}" "SIL OPEN FONT LICENSE Version 1.1" start)
if(start LESS 0)
    message(FATAL_ERROR "${OFL_SOURCE} does not hold the SIL Open Font License 1.1")
endif()
string(SUBSTRING "${licence}" ${start} -1 body)
string(REPLACE "\r" "" body "${body}")
string(REGEX REPLACE "[ \t]+\n" "\n" body "${body}")
string(STRIP "${body}" body)
string(REPLACE "\n" "\n " body " ${body}")
# Twice: the first pass leaves every second one of several empty lines in a row.
string(REPLACE "\n \n" "\n .\n" body "${body}")
string(REPLACE "\n \n" "\n .\n" body "${body}")
file(READ "${INPUT}" head)
file(WRITE "${OUTPUT}" "${head}\nLicense: OFL-1.1\n${body}\n")
