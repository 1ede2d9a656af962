# Writes OUTPUT, a header that holds the text of INPUT as the C string NAME, so that the tool
# prints the very text that the packages ship.
file(READ "${INPUT}" text)
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
file(WRITE "${OUTPUT}.tmp"
     "// Made by cmake/embed_text.cmake from ${INPUT_NAME}: edit that file, not this one.\n"
     "#pragma once\n\nconstexpr char ${NAME}[] =\n    \"${text}\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
