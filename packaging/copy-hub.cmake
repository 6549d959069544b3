# cmake -D source=<hub> -D destination=<folder> -P copy-hub.cmake
# Replaces destination with a copy of the hub's sources: without Python's
# byte-code caches, the source tree's version-control files, or the teams and
# records a run of the hub left in its teams/ and data/ folders. Starting
# afresh drops files that were removed from the source.
file(REMOVE_RECURSE "${destination}")
file(MAKE_DIRECTORY "${destination}")
string(REGEX REPLACE "([][+.*()^$?|\\{}])" "\\\\\\1" source_pattern "${source}")
file(COPY "${source}/" DESTINATION "${destination}"
     PATTERN __pycache__ EXCLUDE
     PATTERN ".git*" EXCLUDE
     REGEX "^${source_pattern}/(teams|data)$" EXCLUDE)
