# cmake -DNPM=<npm> -DSOURCE=<folder of package.json> -DPREFIX=<folder> -P InstallJSON5.cmake
# Installs the json5 package of the lock file under PREFIX/node_modules: the exact version,
# checked against the lock's integrity hash, with no install script run and npm's cache kept
# inside PREFIX. Does nothing when that install is in place already.
set(files package.json package-lock.json)
set(current TRUE)
foreach(file ${files})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/${file} ${PREFIX}/${file}
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(NOT differs EQUAL 0)
    set(current FALSE)
  endif()
endforeach()
if(current AND EXISTS ${PREFIX}/node_modules/json5/package.json)
  message(STATUS "json5 is installed in ${PREFIX}")
  return()
endif()
file(MAKE_DIRECTORY ${PREFIX})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E env npm_config_cache=${PREFIX}/npm-cache
                        ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm ci of json5 in ${PREFIX} failed (${result})")
endif()
message(STATUS "json5 installed in ${PREFIX}")
