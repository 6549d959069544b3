# cmake -D source=<hub> -D destination=<folder> -P copy-hub.cmake
# Replaces destination with a copy of source, leaving out Python's byte-code
# caches; starting afresh drops files that were removed from the source.
file(REMOVE_RECURSE "${destination}")
file(MAKE_DIRECTORY "${destination}")
file(COPY "${source}/" DESTINATION "${destination}" PATTERN __pycache__ EXCLUDE)
