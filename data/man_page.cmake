# Writes the manual page with its .TH line's date and source taken from data/changelog's
# newest entry, so that the page cannot carry another release's: cmake -DINPUT=Stitchline.1
# -DOUTPUT=file -DDATE=YYYY-MM-DD -DVERSION=x.y.z -P man_page.cmake
file(READ "${INPUT}" page)
# .TH title section date source manual: the date and the source are replaced.
set(title "\\.TH +[^ \n]+ +[^ \n]+")
set(field "(\"[^\"\n]*\"|[^ \n]+)")
if(NOT page MATCHES "(^|\n)(${title}) +${field} +${field}([^\n]*)\n")
  message(FATAL_ERROR "${INPUT} has no .TH line with a date and a source")
endif()
string(REGEX REPLACE "(^|\n)(${title}) +${field} +${field}([^\n]*)\n"
  "\\1\\2 ${DATE} \"Stitchline ${VERSION}\"\\5\n" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
