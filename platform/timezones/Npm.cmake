# Finds npm, with which the build fetches the time-zone boundary data. A
# machine without it is told what it needs; no package is named, since which
# one brings npm depends on where the machine's Node.js comes from, and
# Debian's npm package cannot stand beside a Node.js that brings its own.
find_program(HALVORN_NPM npm)
if(NOT HALVORN_NPM)
  message(FATAL_ERROR "npm is missing. The build fetches the time-zone boundary data "
                      "(@photostructure/tz-lookup) with it: install Node.js with its npm, from the same "
                      "source as the machine's Node.js if it has one (many Node.js packages bring npm "
                      "along), then configure again.")
endif()
