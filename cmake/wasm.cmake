# The conversion library as an ES module for Node and browsers (emscripten
# only): the target lumaric_wasm links liblumaric with the JavaScript
# package's glue into <LUMARIC_WASM_OUTPUT>/lumaric.mjs and lumaric.wasm, or
# with LUMARIC_WASM_THREADS into lumaric-mt.mjs, lumaric-mt.wasm and
# lumaric-mt.worker.js, whose pool of worker threads is made when the module
# loads.  A trace asking for more threads than the pool holds runs the rest
# of the work on the threads it has (a thread that cannot start fails at
# once instead of waiting for a worker to load).
option(LUMARIC_WASM_THREADS "Build the threaded WebAssembly module" OFF)
set(LUMARIC_WASM_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/js CACHE PATH
  "Folder of the WebAssembly module")

set(wasm_name lumaric)
set(wasm_flags -fexceptions
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createLumaric -sENVIRONMENT=web,worker,node
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sMAXIMUM_MEMORY=4294967296
  -sTOTAL_STACK=8388608 -sINCOMING_MODULE_JS_API=[instantiateWasm,locateFile,print,printErr,onprogress,pthreadPoolSize]
  "-sEXPORTED_FUNCTIONS=[_malloc,_free,_lumaric_options_new,_lumaric_options_free,\
_lumaric_options_set,_lumaric_options_error,_lumaric_options_backend,_lumaric_output_new,\
_lumaric_output_free,_lumaric_output_add_image,_lumaric_output_finish,_lumaric_output_data,\
_lumaric_output_error,_lumaric_output_warnings]"
  --extern-pre-js ${CMAKE_CURRENT_SOURCE_DIR}/js/wasm/node_esm.js
  "-sEXPORTED_RUNTIME_METHODS=[cwrap,UTF8ToString,stringToUTF8,lengthBytesUTF8]")
if(LUMARIC_WASM_THREADS)
  set(wasm_name lumaric-mt)
  # The pool: one worker fewer than the threads the JavaScript side asks for
  # (the calling thread is the first), at most 15.
  list(APPEND wasm_flags -pthread -sDEFAULT_PTHREAD_STACK_SIZE=4194304
    "-sPTHREAD_POOL_SIZE=Module.pthreadPoolSize||3" -sPTHREAD_POOL_SIZE_STRICT=2)
endif()

add_executable(lumaric_wasm ${CMAKE_CURRENT_SOURCE_DIR}/js/wasm/lumaric_wasm.cpp)
target_link_libraries(lumaric_wasm PRIVATE lumaric_convert)
target_link_options(lumaric_wasm PRIVATE ${wasm_flags})
set_property(TARGET lumaric_wasm APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/js/wasm/node_esm.js)
set_target_properties(lumaric_wasm PROPERTIES OUTPUT_NAME ${wasm_name} SUFFIX .mjs
  RUNTIME_OUTPUT_DIRECTORY ${LUMARIC_WASM_OUTPUT})

# The program itself for the JavaScript package's command line (one thread,
# Node only): lumaric-cli.mjs and lumaric-cli.wasm run lumaric's own main()
# on the machine's files and standard streams, so that its options,
# messages, warnings and exit statuses are the program's.
if(NOT LUMARIC_WASM_THREADS)
  add_executable(lumaric_wasm_cli src/lumaric/main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/js/wasm/getopt_messages.cpp)
  target_link_libraries(lumaric_wasm_cli PRIVATE lumaric_core)
  target_link_options(lumaric_wasm_cli PRIVATE -fexceptions -sNODERAWFS=1 -sENVIRONMENT=node
    -sEXIT_RUNTIME=1 -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createLumaricProgram
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sMAXIMUM_MEMORY=4294967296
    -sTOTAL_STACK=8388608 -sINCOMING_MODULE_JS_API=[arguments,thisProgram,instantiateWasm,quit]
    -Wl,--wrap=getopt_long
    --extern-pre-js ${CMAKE_CURRENT_SOURCE_DIR}/js/wasm/node_esm.js)
  set_target_properties(lumaric_wasm_cli PROPERTIES OUTPUT_NAME lumaric-cli SUFFIX .mjs
    RUNTIME_OUTPUT_DIRECTORY ${LUMARIC_WASM_OUTPUT})
endif()
