# Script mode (cmake -P): writes OUTPUT, the English settings layout document DOCUMENT with a member "texte"
# that holds, in the order of LANGUAGES, each language's dictionary read from DIR/settings_layout.<code>.json.
#   cmake -DDOCUMENT=... -DDIR=... -DLANGUAGES=de,pl,... -DOUTPUT=... -P merge_layout.cmake
# The texts are joined as they are; the tests parse the result and check every dictionary against the document.
file(READ "${DOCUMENT}" document)
string(REGEX REPLACE "}[ \t\r\n]*$" "" document "${document}")
if(document MATCHES "\"texte\"[ \t\r\n]*:")
  message(FATAL_ERROR "${DOCUMENT} holds its own \"texte\"; the dictionaries belong in their own files")
endif()
file(WRITE "${OUTPUT}.tmp" "${document},\n  \"texte\": {")
set(separator "")
string(REPLACE "," ";" LANGUAGES "${LANGUAGES}")
foreach(code IN LISTS LANGUAGES)
  file(READ "${DIR}/settings_layout.${code}.json" dictionary)
  string(STRIP "${dictionary}" dictionary)
  file(APPEND "${OUTPUT}.tmp" "${separator}\n\"${code}\": ${dictionary}")
  set(separator ",")
endforeach()
file(APPEND "${OUTPUT}.tmp" "\n  }\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
